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

template <class T>
std::string errorOf(const Result<T>& outcome) {
  return outcome ? std::string() : outcome.error().message;
}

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
      {"fileInfo", [&] { return errorOf(fileInfo(bad)); }},
      {"linkInfo", [&] { return errorOf(linkInfo(bad)); }},
      {"createFolders", [&] { return errorOf(createFolders(bad + "\\sub")); }},
      {"createFolder", [&] { return errorOf(createFolder(bad)); }},
      {"writeFileInPlace", [&] { return errorOf(writeFileInPlace(bad, "ours")); }},
      {"readEntireFile", [&] { return errorOf(readEntireFile(bad)); }},
      {"NewFile", [&] { return errorOf(NewFile::create(bad)); }},
      {"TemporaryFile", [&] { return errorOf(TemporaryFile::createNamed(bad)); }},
      {"TemporaryFile in a folder", [&] { return errorOf(TemporaryFile::create(bad, "t-")); }},
      {"renameReplacing to", [&] { return errorOf(renameReplacing(good, bad)); }},
      {"renameReplacing from", [&] { return errorOf(renameReplacing(bad, good)); }},
      {"removeFile", [&] { return errorOf(removeFile(bad)); }},
      {"removeTree", [&] { return errorOf(removeTree(bad)); }},
      {"listFolder", [&] { return errorOf(listFolder(bad)); }},
      {"setModifiedTime", [&] { return errorOf(setModifiedTime(bad, 0)); }},
      {"sum", [&] { return errorOf(sum(bad)); }},
      {"LockFile", [&] { return errorOf(LockFile::create(bad, "lock-")); }},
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
