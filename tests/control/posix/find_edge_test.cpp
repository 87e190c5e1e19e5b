// Natively the window's browser is the first Chromium-family browser on PATH,
// by the order of the names first and the order of PATH second.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "control/window_fixture.h"
#include "control/window_host.h"
#include "support/launcher_process.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).put('#');
}

TEST(FindEdge, TakesTheNamesInOrderAndEachThroughThePath) {
  TemporaryFolder folder;
  const fs::path first = folder.path() / "first", second = folder.path() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  // Empty entries (the current folder, by old convention) are not searched.
  ScopedVariables path(Variables{{"PATH", ":" + first.string() + "::" + second.string() + ":"}});

  EXPECT_EQ(control::findEdge(), "");
  touch(second / "google-chrome");
  EXPECT_EQ(control::findEdge(), (second / "google-chrome").string());
  touch(second / "chromium");
  touch(first / "chromium");
  EXPECT_EQ(control::findEdge(), (first / "chromium").string());
  touch(second / "microsoft-edge");
  EXPECT_EQ(control::findEdge(), (second / "microsoft-edge").string());
}

TEST(FindEdge, NothingWithoutAPath) {
  ScopedVariables path(Variables{{"PATH", ""}});
  EXPECT_EQ(control::findEdge(), "");
}

}  // namespace
}  // namespace halvek::testing
