// Release mode end to end: the test kit serves the page, fetches and verifies
// the record from a real HTTPS channel and installs and runs the archive it
// names; a launcher killed during a game leaves a session that the next
// install removes.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "base/digest.h"
#include "release/install.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"
#include "support/release_signing.h"
#include "support/zip_writing.h"
#include "ui_launcher.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gathers the names that begin with one of the four prefixes, so "lock-7" is found while
// "installed.json" and the kept archive are not. A missing folder gives an empty set, the same
// answer as a folder without leftovers, so a test that expects emptiness should also check
// something that proves the folder was used.
std::set<std::string> sessionNames(const fs::path& folder) {
  std::set<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    for (const char* prefix : {"lock-", "patch-", "state-", "client-"}) {
      if (name.starts_with(prefix)) found.insert(name);
    }
  }
  return found;
}

// Until the game started by "play" has written its record, or play has ended.
bool gameRuns(const UiLauncher& launcher, std::future<HttpReply>& play) {
  const auto giveUp = std::chrono::steady_clock::now() + 5min;
  while (launcher.clientRecord().empty() && play.wait_for(50ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
  }
  return !launcher.clientRecord().empty();
}

class ReleaseMode : public ::testing::Test {
 protected:
  // One mirror serves the whole suite, and the tests only read from it. The digest has to be
  // computed first, because it names the archive file and also goes into the signed record that
  // points to that file.
  static void SetUpTestSuite() {
    mirror = new MirrorProcess();
    archive = storedZip(clientArchiveMembers("Game"));
    digest = base::sha256Text(archive);
    writeFile(mirror->root(), "channel/" + digest + ".zip", archive);
    writeFile(mirror->root(), "channel/release.json",
              signedRecord(releaseMessage(3, digest, "Game/Main.exe", "Новый сезон")));
  }
  static void TearDownTestSuite() { delete mirror; }

  // holdGame: the played game runs until the test ends it.
  static UiStart start(bool holdGame = false, std::string exitStatus = "0") {
    UiStart start{.environment = {{"HALVEK_PERSONAL", "no"},
                            {"HALVEK_RELEASE_CHANNEL", mirror->url("/channel/")},
                            {"HALVEK_RELEASE_KEY", std::string(testReleaseKey)},
                            {"HALVEK_GAME_SERVER", "127.0.0.151"},
                            {"HALVEK_FAKE_CLIENT_EXIT", std::move(exitStatus)}},
            .inInstallFolder = false,
            .holdGame = holdGame};
#ifndef _WIN32
    start.environment["HALVEK_CA_FILE"] = testCaCertificate();
#endif
    return start;
  }
  static fs::path releaseFolder(const UiLauncher& launcher) { return launcher.scratch() / "cache" / "Halvek"; }

  static inline MirrorProcess* mirror = nullptr;
  static inline std::string archive;
  static inline std::string digest;
};

TEST_F(ReleaseMode, StatusRepairPlayAndOtherRoutes) {
  UiLauncher launcher(start());
  HttpReply status = launcher.action("status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, "Версия 3 · Новый сезон");
  // Neither route may install anything, which the check for installed.json after the loop
  // confirms.
  for (const char* route : {"update", "other"}) {
    HttpReply reply = launcher.action(route);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "Проверка завершена");
  }
  EXPECT_FALSE(fs::exists(releaseFolder(launcher) / "installed.json"));  // nothing installed by those

  HttpReply repaired = launcher.action("repair");
  EXPECT_EQ(repaired.body, "Проверка завершена");
  EXPECT_EQ(readFile(releaseFolder(launcher) / (digest + ".zip")), archive);
  // The archive stays for later use, but the lock and working folders of the repair must be gone
  // once it has answered.
  EXPECT_TRUE(sessionNames(releaseFolder(launcher)).empty());

  HttpReply played = launcher.action("play");
  EXPECT_EQ(played.status, 200);
  EXPECT_EQ(played.body, "Проверка завершена");
  // The address after "/u" is the HALVEK_GAME_SERVER value set in start(), so this shows that the
  // setting reaches the client's command line.
  EXPECT_NE(launcher.clientRecord().find("arg=/u127.0.0.151"), std::string::npos);
  EXPECT_TRUE(sessionNames(releaseFolder(launcher)).empty());
  EXPECT_EQ(launcher.action("progress").body, progressRecord("", -1, ""));  // release mode writes none
}

TEST_F(ReleaseMode, AGameEndingBadlyIsTheAnswerAndPlayHoldsTheLock) {
  UiLauncher launcher(start(true, "1"));
  auto play = std::async(std::launch::async, [&] { return launcher.action("play", 10min); });
  ASSERT_TRUE(gameRuns(launcher, play));
  HttpReply busy = launcher.action("status");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, "Операция уже выполняется\n");
  EXPECT_EQ(launcher.action("ping").status, 204);
  launcher.endGame();
  HttpReply ended = play.get();
  EXPECT_EQ(ended.status, 503);
  EXPECT_EQ(ended.body, "exit status 1\n");
  EXPECT_NE(readFile(releaseFolder(launcher) / "installed.json").find(R"("Version":3)"), std::string::npos);
}

TEST_F(ReleaseMode, AKilledLaunchersSessionIsRemovedByTheNextInstall) {
  UiLauncher launcher(start(true));
  auto play = std::async(std::launch::async, [&] { return launcher.action("play", 10min); });
  ASSERT_TRUE(gameRuns(launcher, play));
  launcher.kill();
  // The orphaned game ends in its own time; until then it may hold the
  // killed launcher's connection open.
  launcher.endGame();
  try {
    (void)play.get();
  } catch (const std::exception&) {
    // The connection ends with the launcher.
  }
  const fs::path folder = releaseFolder(launcher);
  std::set<std::string> left = sessionNames(folder);
  EXPECT_EQ(left.size(), 2u);  // its lock and its session folder with the client

  const release::InstallConfig config{
      .channel = {.channel = mirror->url("/channel/"), .key = std::string(testReleaseKey), .transport = testTransport()},
      .gameServer = "127.0.0.151"};
  auto latest = release::latest(config.channel);
  ASSERT_TRUE(latest) << latest.error().message;
  // Until the game has let go of its files, its session may stay; once it has,
  // the next install removes it.
  const auto giveUp = std::chrono::steady_clock::now() + 5min;
  for (;;) {
    auto installed = release::install(config, folder.string(), *latest, false);
    if (installed && sessionNames(folder).empty()) break;
    if (std::chrono::steady_clock::now() > giveUp) {
      ASSERT_TRUE(installed) << installed.error().message;
      FAIL() << "the killed launcher's session stayed";
    }
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace
}  // namespace halvek::testing
