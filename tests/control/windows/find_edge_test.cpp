// On Windows Edge is looked for below ProgramFiles(x86), ProgramFiles and
// LOCALAPPDATA, in this order; anything at its path counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "control/window_fixture.h"
#include "control/window_host.h"
#include "platform/browser.h"
#include "support/launcher_process.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

// The result is compared as a string with what findEdge returns, so both the folder names and the
// separators matter.
fs::path edgeBelow(const fs::path& folder) {
  return folder / "Microsoft" / "Edge" / "Application" / "msedge.exe";
}

// The parent folders come first because an ofstream creates a file but no folders; the one byte
// written is no real program, as only the path's existence counts.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).put('#');
}

// GoogleTest builds a new fixture for each test, so an Edge put in place by one test is not there
// for the next.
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
  // All three variables are replaced, so that an Edge installed on the machine cannot turn up in
  // the first check, which expects none.
  ScopedVariables variables({{"ProgramFiles(x86)", x86().string()},
                             {"ProgramFiles", programs().string()},
                             {"LOCALAPPDATA", local().string()}});
  EXPECT_EQ(control::findEdge(), "");
  // Edge is added from the last place searched to the first: each new one has to win over those
  // already there, which the opposite order would not show.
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
  // The comparison is of text, so a leftover forward slash or doubled separator would fail it.
  EXPECT_EQ(control::findEdge(), edgeBelow(local()).string());
}

TEST(DefaultBrowser, HandOverIsTheSystemFoldersRundll32ByItsFullPath) {
  platform::ProcessSpec command = platform::defaultBrowserCommand("http://127.0.0.1:1/x/");
  std::string lower = command.program;
  // Windows paths ignore case, so the spelling of the system folder may vary; tolower needs the
  // unsigned cast for characters above 127.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(lower.ends_with("\\system32\\rundll32.exe")) << command.program;
  EXPECT_TRUE(fs::path(command.program).is_absolute()) << command.program;
  EXPECT_TRUE(fs::exists(command.program)) << command.program;
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"url.dll,FileProtocolHandler", "http://127.0.0.1:1/x/"}));
}

}  // namespace
}  // namespace halvek::testing
