// A player's first start, with the real test kit: from a download folder it
// moves into "QARN Halvek", puts a shortcut on the (test's own) desktop and
// ends; the copy shows its page and removes the downloaded file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "install/launcher_file_name.h"
#include "install/test_desktop.h"
#include "platform/tcp.h"
#include "support/browser_record.h"
#include "support/launcher_process.h"
#include "support/publishing.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls until the condition holds or the limit passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::minutes(5)) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(FirstStart, FromADownloadFolderIntoTheInstallFolder) {
  TestDesktop desktop;
  TemporaryFolder place;
  const fs::path downloads = place.path() / "Downloads";
  const fs::path downloaded = downloads / launcherFileName;
  fs::create_directories(downloads);
  fs::copy_file(testkitPath(), downloaded);

  // The page's window: the fake browser where the launcher looks for one. It
  // stays open until the test closes it; with no short window at all, the copy
  // then ends with it. The copy keeps trying to remove the download for ten
  // minutes, however long the first launcher takes to let go of its file.
  const fs::path closeWindow = place.path() / "close-window";
  std::map<std::string, std::string> env{
      {"HALVEK_FAKE_BROWSER_RECORD", (place.path() / "window.txt").string()},
      {"HALVEK_FAKE_BROWSER_HOLD", closeWindow.string()},
      {"HALVEK_SHORT_WINDOW_MS", "0"},
      {"HALVEK_REMOVAL_ATTEMPTS", "1200"},
  };
#ifdef _WIN32
  const fs::path edge = place.path() / "Programs" / "Microsoft" / "Edge" / "Application";
  fs::create_directories(edge);
  fs::copy_file(HALVEK_FAKE_BROWSER_PATH, edge / "msedge.exe");
  env["ProgramFiles(x86)"] = (place.path() / "Programs").string();
#else
  fs::create_directories(place.path() / "bin");
  fs::create_symlink(HALVEK_FAKE_BROWSER_PATH, place.path() / "bin" / "microsoft-edge");
  env["PATH"] = (place.path() / "bin").string() + ":" + platform::environmentVariable("PATH").value_or("");
#endif

  LauncherRun first = runLauncher(downloaded.string(), {}, env);
  EXPECT_EQ(first.status, 0u) << first.standardError;
  EXPECT_EQ(first.standardOutput, "") << "the downloaded launcher ends before any listener";

  const fs::path installed = downloads / "QARN Halvek" / launcherFileName;
  EXPECT_TRUE(fs::exists(installed));
  EXPECT_TRUE(fs::exists(desktop.shortcut()));
  std::string shown;
  EXPECT_TRUE(eventually([&] {
    shown = shownAddress(parseBrowserRecord(readFile(place.path() / "window.txt")));
    return shown.starts_with("http://127.0.0.1:");
  })) << "the copy showed no page: " << readFile(place.path() / "window.txt");
  EXPECT_TRUE(eventually([&] { return !fs::exists(downloaded); })) << "the downloaded file stayed";
  EXPECT_EQ(readFile(installed), readFile(testkitPath()));

  // Closing the window ends the copy: its listener goes with it.
  writeFile(place.path(), "close-window", "");
  if (!shown.starts_with("http://127.0.0.1:")) return;
  const auto port = static_cast<std::uint16_t>(std::stoul(shown.substr(std::string_view("http://127.0.0.1:").size())));
  EXPECT_TRUE(eventually([&] {
    return !platform::TcpConnection::connect("127.0.0.1", port, std::chrono::seconds(10)).has_value();
  })) << "the copy went on serving after its window closed";
}

}  // namespace
}  // namespace halvek::testing
