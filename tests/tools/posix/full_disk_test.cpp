// "client" on a disk that fills up, made by a file-size limit: the message
// names the client file whose object was being written, where, and how much
// the publish still had to write; nothing goes live and nothing is left over.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/launcher_process.h"
#include "support/publishing.h"

namespace halvek::publish {
namespace {

namespace fs = std::filesystem;

struct FullDiskCase {
  std::string what;
  std::vector<std::pair<std::string, std::size_t>> files;  // path, size
  std::string failing;                                      // the file whose object does not fit
  std::size_t failingSize = 0;
  std::size_t stillToWrite = 0;                             // from the failing object on
};

TEST(FullDisk, TheMessageNamesTheFileBeingWrittenAndTheSpaceStillNeeded) {
  const std::vector<FullDiskCase> cases{
      {"the first object", {{"Main.exe", 300000}}, "Main.exe", 300000, 300000},
      // Objects are written in path order: the small one fits, so only the rest is needed.
      {"after one that fit", {{"Data/a.bin", 50000}, {"Data/b.bin", 300000}, {"Main.exe", 20000}}, "Data/b.bin",
       300000, 320000},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    halvek::testing::TemporaryFolder folder;
    const fs::path client = folder.path() / "client";
    const fs::path out = folder.path() / "mirror" / "client";
    char fill = 'a';
    for (const auto& [path, size] : c.files) halvek::testing::writeFile(client, path, std::string(size, fill++));

    auto full = halvek::testing::runLauncher(
        HALVEK_FSIZE_LIMIT_PATH,
        {"100000", halvek::testing::publishToolPath(), "client", "--quiet", "--version", "5", client.string(),
         out.string()});
    EXPECT_EQ(full.status, 1u) << full.standardOutput << full.standardError;
    const std::string expected = "writing the object of " + c.failing + " (" + std::to_string(c.failingSize) +
                                 " bytes) into " + (out / "o").string() + ": ";
    EXPECT_NE(full.standardError.find(expected), std::string::npos) << full.standardError;
    EXPECT_NE(full.standardError.find("; this publish had up to " + std::to_string(c.stillToWrite) +
                                      " bytes still to write"),
              std::string::npos)
        << full.standardError;
    // The system's own word for it comes along.
    EXPECT_NE(full.standardError.find("too large"), std::string::npos) << full.standardError;
    EXPECT_EQ(full.standardOutput, "");

    // Nothing went live, and the half-written object went with the run.
    EXPECT_FALSE(fs::exists(out / "manifest-windows.json"));
    for (const auto& entry : fs::directory_iterator(out / "o")) {
      EXPECT_EQ(entry.path().filename().string().find(".halvek-"), std::string::npos) << entry.path();
    }

    // With the space there, the same publish goes through.
    auto roomy = halvek::testing::runLauncher(
        halvek::testing::publishToolPath(), {"client", "--quiet", "--version", "5", client.string(), out.string()});
    EXPECT_EQ(roomy.status, 0u) << roomy.standardError;
    EXPECT_TRUE(fs::exists(out / "manifest-windows.json"));
  }
}

}  // namespace
}  // namespace halvek::publish
