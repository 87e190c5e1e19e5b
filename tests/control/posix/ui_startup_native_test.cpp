// Start-up paths that need a system without any browser, or a desktop that is
// surely the test's own: natively only (under wine the default-browser
// hand-over always exists, and the shortcut would go to the prefix's desktop,
// which may be the real one).
#include <gtest/gtest.h>

#include "control/ui_launcher.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UiStartUpNative, AStartFromADownloadFolderEndsWithZeroBeforeAnyAddress) {
  // No browser at all: the relocated copy, which inherits this, ends at its
  // own hand-over instead of staying behind the test.
  UiLauncher launcher({.environment = {{"PATH", "/nonexistent"}}, .inInstallFolder = false, .waitForAddress = false});
  EXPECT_EQ(launcher.waitForEnd(5min), 0u);
  EXPECT_EQ(launcher.standardOutput(), "");
  EXPECT_TRUE(fs::exists(launcher.folder() / "QARN Halvek" / "halvek"));
}

TEST(UiStartUpNative, AFailedHandOverIsFatalAfterTheAddressIsPrinted) {
  UiLauncher launcher({.environment = {{"PATH", "/nonexistent"}}, .waitForAddress = false});
  EXPECT_EQ(launcher.waitForEnd(5min), 2u);
  const std::string output = launcher.standardOutput();
  EXPECT_TRUE(output.starts_with("http://127.0.0.1:") && output.ends_with("/\n")) << output;
  EXPECT_NE(launcher.standardError(), "");
}

}  // namespace
}  // namespace halvek::testing
