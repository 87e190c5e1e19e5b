// The user-interface start-up of the test kit as a process: the printed
// address, the hand-over to the browser, the personal-mode steps before the
// listener, and the fatal errors.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app/ui_mode.h"
#include "support/browser_record.h"
#include "ui_launcher.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5min) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(ControlPrefix, IsEachByteAsTwoLowerCaseHexDigitsHighHalfFirst) {
  // The 18 bytes not listed are zero and give the 36 zeros expected at the end. 0x0f and 0xf0
  // would expose a dropped leading zero or swapped halves.
  const std::uint8_t bytes[24] = {0x00, 0x0f, 0xf0, 0xab, 0x12, 0xff};
  EXPECT_EQ(app::controlPrefixOf(bytes), "/000ff0ab12ff" + std::string(36, '0') + "/");
}

TEST(UiStartUp, EachLauncherPrintsItsOwnAddressAndHandsItToTheBrowser) {
  UiLauncher first;
  UiLauncher second;
  // regex_match compares the whole output, so the address line with its line break must be all
  // that was printed.
  const std::regex line("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{48}/\n");
  for (UiLauncher* launcher : {&first, &second}) {
    EXPECT_TRUE(std::regex_match(launcher->standardOutput(), line)) << launcher->standardOutput();
    EXPECT_EQ(launcher->address(), launcher->origin() + launcher->prefix());
    // The browser is a separate process and writes its record in its own time, possibly after the
    // address has been read.
    ASSERT_TRUE(eventually([&] { return !launcher->browserRecord().empty(); }));
    const BrowserRecord record = parseBrowserRecord(launcher->browserRecord());
    ASSERT_FALSE(record.arguments.empty()) << launcher->browserRecord();
    EXPECT_EQ(shownAddress(record), launcher->address()) << launcher->browserRecord();
#ifdef _WIN32
    EXPECT_EQ(record.arguments.front(), "--app=" + launcher->address());
#else
    // Natively through a file of the user's: other users can read command lines.
    EXPECT_TRUE(record.arguments.front().starts_with("--app=file:///")) << record.arguments.front();
    for (const auto& argument : record.arguments) {
      EXPECT_EQ(argument.find(launcher->prefix()), std::string::npos) << argument;
    }
#endif
    EXPECT_EQ(launcher->get("").status, 200);
  }
  // Both launchers are still running here, so they cannot share a port.
  EXPECT_NE(first.port(), second.port());
  EXPECT_NE(first.prefix(), second.prefix());
}

TEST(UiStartUp, AnUnknownCacheFolderIsFatalBeforeAnyAddress) {
#ifdef _WIN32
  UiLauncher launcher({.unset = {"LOCALAPPDATA"}, .waitForAddress = false});
#else
  UiLauncher launcher({.unset = {"XDG_CACHE_HOME", "HOME"}, .waitForAddress = false});
#endif
  EXPECT_EQ(launcher.waitForEnd(5min), 2u);
  EXPECT_EQ(launcher.standardOutput(), "");
  const std::string error = launcher.standardError();
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(error.ends_with("\n"));
  EXPECT_EQ(launcher.browserRecord(), "");
}

TEST(UiStartUp, AnUpdatedRunServesFromWhereItIsWithoutRelocating) {
  // The copy lies in a plain folder, where relocation would otherwise be expected. The progress
  // answer then names that same folder as the game's, with -1 and an empty text as no action has
  // run.
  UiLauncher launcher({.arguments = {"--updated"}, .inInstallFolder = false});
  EXPECT_EQ(launcher.get("").status, 200);
  EXPECT_FALSE(fs::exists(launcher.folder() / "QARN Halvek"));
  EXPECT_EQ(launcher.action("progress").body, progressRecord(launcher.folderText(), -1, ""));
}

// The window rule, with short windows of the test's choosing: the fake window
// stays open until the test closes it, and closing it ends the launcher only
// when it was open longer than the short window.
TEST(UiStartUp, ClosingTheWindowEndsTheLauncherOnlyAfterTheShortWindow) {
  for (bool shortLived : {true, false}) {
    SCOPED_TRACE(shortLived ? "closed within the short window" : "closed after it");
    UiLauncher launcher({.environment = {{"HALVEK_SHORT_WINDOW_MS", shortLived ? "600000" : "0"}}, .holdWindow = true});
    ASSERT_TRUE(eventually([&] { return !launcher.browserRecord().empty(); }));
    EXPECT_EQ(launcher.get("").status, 200);
    launcher.closeWindow();
    if (shortLived) {
      // The page may still be open in a browser that was running already: the
      // launcher serves on.
      ASSERT_TRUE(eventually([&] { return launcher.windowGone(); }));
      EXPECT_EQ(launcher.waitForEnd(1s), std::nullopt);
      EXPECT_EQ(launcher.get("").status, 200);
    } else {
      EXPECT_EQ(launcher.waitForEnd(5min), 0u);
    }
  }
}

TEST(UiStartUp, AMovedRunRemovesTheIdenticalFileItCameFrom) {
  UiLauncher launcher({.movedFromOriginal = true});
  EXPECT_EQ(launcher.get("").status, 200);
  // The removal need not be finished when the address is printed, so it is polled for. The running
  // copy has the same content and must survive.
  EXPECT_TRUE(eventually([&] { return !fs::exists(launcher.movedOriginal()); }));
  EXPECT_TRUE(fs::exists(launcher.program()));
}

}  // namespace
}  // namespace halvek::testing
