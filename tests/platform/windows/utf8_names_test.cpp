// A path that is not UTF-8 names no file on Windows: each file call fails
// with an error that names the path, rather than acting on the name with
// U+FFFD in place of the bad bytes, which another name may share.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "support/launcher_process.h"

namespace halvek::platform {
namespace {

namespace fs = std::filesystem;

TEST(Utf8Names, EveryFileCallRefusesANameThatIsNotUtf8) {
  testing::TemporaryFolder folder;
  const std::string root = folder.path().string();
  // Where the substitution would land: a file already there is not touched.
  const std::string substituted = root + "\\a\xef\xbf\xbd\xef\xbf\xbd";
  std::ofstream(fs::u8path(substituted)) << "theirs";
  const std::string bad = root + "\\a\xff\xfe";
  const std::string good = root + "\\good";
  std::ofstream(good) << "good";

  const struct {
    const char* name;
    std::function<std::string()> call;  // the error text, or "" when it succeeded
  } cases[] = {
      {"fileInfo", [&] { auto r = fileInfo(bad); return r ? std::string() : r.error().message; }},
      {"linkInfo", [&] { auto r = linkInfo(bad); return r ? std::string() : r.error().message; }},
      {"createFolders", [&] { auto r = createFolders(bad + "\\sub"); return r ? std::string() : r.error().message; }},
      {"createFolder", [&] { auto r = createFolder(bad); return r ? std::string() : r.error().message; }},
      {"writeFileInPlace", [&] { auto r = writeFileInPlace(bad, "ours"); return r ? std::string() : r.error().message; }},
      {"readEntireFile", [&] { auto r = readEntireFile(bad); return r ? std::string() : r.error().message; }},
      {"NewFile", [&] { auto r = NewFile::create(bad); return r ? std::string() : r.error().message; }},
      {"TemporaryFile", [&] { auto r = TemporaryFile::createNamed(bad); return r ? std::string() : r.error().message; }},
      {"TemporaryFile in a folder", [&] { auto r = TemporaryFile::create(bad, "t-"); return r ? std::string() : r.error().message; }},
      {"renameReplacing to", [&] { auto r = renameReplacing(good, bad); return r ? std::string() : r.error().message; }},
      {"renameReplacing from", [&] { auto r = renameReplacing(bad, good); return r ? std::string() : r.error().message; }},
      {"removeFile", [&] { auto r = removeFile(bad); return r ? std::string() : r.error().message; }},
      {"removeTree", [&] { auto r = removeTree(bad); return r ? std::string() : r.error().message; }},
      {"listFolder", [&] { auto r = listFolder(bad); return r ? std::string() : r.error().message; }},
      {"setModifiedTime", [&] { auto r = setModifiedTime(bad, 0); return r ? std::string() : r.error().message; }},
      {"sum", [&] { auto r = sum(bad); return r ? std::string() : r.error().message; }},
      {"LockFile", [&] { auto r = LockFile::create(bad, "lock-"); return r ? std::string() : r.error().message; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = c.call();
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find("a\xff\xfe"), std::string::npos) << error;
  }
  EXPECT_EQ(testing::readFile(fs::u8path(substituted)), "theirs");
  EXPECT_EQ(testing::readFile(good), "good");
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    (void)entry;
    ++count;
  }
  EXPECT_EQ(count, 2u);  // nothing made under any name
}

}  // namespace
}  // namespace halvek::platform
