// On Windows Edge is looked for below ProgramFiles(x86), ProgramFiles and
// LOCALAPPDATA, in this order; anything at its path counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "control/window_fixture.h"
#include "control/window_host.h"
#include "support/launcher_process.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

fs::path edgeBelow(const fs::path& folder) {
  return folder / "Microsoft" / "Edge" / "Application" / "msedge.exe";
}

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).put('#');
}

class FindEdgeFolders : public ::testing::Test {
 protected:
  FindEdgeFolders() {
    for (const char* name : {"x86", "programs", "local"}) fs::create_directories(folder_.path() / name);
  }
  fs::path x86() const { return folder_.path() / "x86"; }
  fs::path programs() const { return folder_.path() / "programs"; }
  fs::path local() const { return folder_.path() / "local"; }

 private:
  TemporaryFolder folder_;
};

TEST_F(FindEdgeFolders, TheFirstFolderWithEdgeWins) {
  ScopedVariables variables({{"ProgramFiles(x86)", x86().string()},
                             {"ProgramFiles", programs().string()},
                             {"LOCALAPPDATA", local().string()}});
  EXPECT_EQ(control::findEdge(), "");
  touch(edgeBelow(local()));
  EXPECT_EQ(control::findEdge(), edgeBelow(local()).string());
  touch(edgeBelow(programs()));
  EXPECT_EQ(control::findEdge(), edgeBelow(programs()).string());
  // Not only a file: anything there counts.
  fs::create_directories(edgeBelow(x86()));
  EXPECT_EQ(control::findEdge(), edgeBelow(x86()).string());
}

TEST_F(FindEdgeFolders, EmptyFoldersAreSkippedAndTheFoundPathIsClean) {
  touch(edgeBelow(local()));
  // Forward slashes and a trailing separator, as a variable may hold them.
  std::string written = local().generic_string() + "/";
  ScopedVariables variables({{"ProgramFiles(x86)", ""}, {"ProgramFiles", ""}, {"LOCALAPPDATA", written}});
  EXPECT_EQ(control::findEdge(), edgeBelow(local()).string());
}

}  // namespace
}  // namespace halvek::testing
