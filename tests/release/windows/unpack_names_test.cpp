// An archive entry whose name is not UTF-8 has no one name on Windows: turned
// into UTF-16 with U+FFFD in its place, two different names would land on one
// file. Such an entry fails the unpack, naming it, and nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "release/unpack.h"
#include "support/launcher_process.h"
#include "support/zip_writing.h"

namespace halvek::release {
namespace {

namespace fs = std::filesystem;

TEST(UnpackNames, AnEntryNameThatIsNotUtf8FailsAndWritesNothing) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"stray bytes", "\xff\xfe"},
      {"overlong slash", "\xc0\xaf"},
      {"encoded surrogate", "\xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder destination;
    const fs::path archive = destination.path() / "client.zip";
    const fs::path into = destination.path() / "client";
    fs::create_directory(into);
    std::ofstream(archive, std::ios::binary) << testing::storedZip(
        {{"Game/Data/" + c.bytes + ".att", "first"}, {"Game/Data/" + c.bytes + "x.att", "second"},
         {"Game/Main.exe", "exe"}});
    auto unpacked = unpack(archive.string(), into.string(), "Game/Main.exe");
    ASSERT_FALSE(unpacked);
    EXPECT_NE(unpacked.error().message.find("Game\\Data\\" + c.bytes), std::string::npos)
        << unpacked.error().message;
    for (const auto& entry : fs::recursive_directory_iterator(into)) {
      EXPECT_FALSE(entry.is_regular_file()) << entry.path().string();
    }
  }
}

}  // namespace
}  // namespace halvek::release
