// "push" to a real rsync daemon on 127.0.0.1 serving the test mirror's
// folder: content first, records last, so a player syncing while the push
// runs never meets a manifest whose objects are not there yet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "control/progress.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"
#include "support/posix/local_ports.h"
#include "support/publishing.h"
#include "sync/sync_engine.h"

namespace halvek::publish {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvek::testing::LauncherRun;
using halvek::testing::readFile;
using halvek::testing::writeFile;

// Debian's rsync as a daemon with one writable module, "mirror", on a folder.
class RsyncDaemon {
 public:
  // A port that was free when asked for can be taken before rsync binds it, so each of up to five
  // attempts picks a new port and writes the configuration again. If none succeeds, process_ stays
  // empty and running() says so.
  RsyncDaemon(const fs::path& work, const fs::path& served) {
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
      port_ = testing::freePort();
      // The unnamed stream closes at the end of the statement, so the configuration is complete
      // before rsync starts. Chroot needs root rights, which a test run may lack.
      std::ofstream(work / "rsyncd.conf") << "use chroot = no\n"
                                          << "uid = " << ::getuid() << "\ngid = " << ::getgid() << "\n"
                                          << "log file = " << (work / "rsyncd.log").string() << "\n"
                                          << "[mirror]\n  path = " << served.string() << "\n  read only = no\n";
      auto started = platform::Process::start(
          {.program = "rsync",
           .arguments = {"--daemon", "--no-detach", "--address=127.0.0.1", "--port=" + std::to_string(port_),
                         "--config=" + (work / "rsyncd.conf").string()},
           .standardErrorFile = (work / "stderr.txt").string()});
      if (!started) continue;
      // The daemon counts as started once its port accepts a connection; process_ is set there and
      // nowhere else. A daemon that ends earlier cuts the wait short instead of using up the 30
      // seconds.
      for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        if (testing::accepts(port_)) {
          process_ = std::move(*started);
          break;
        }
        if (started->waitFor(50ms)) break;  // it ended: the port was taken after all
      }
      // After a success the process has been moved into process_, so it is stopped here only when
      // the attempt failed, before the next one takes another port.
      if (!process_) started->terminate();
    }
  }
  ~RsyncDaemon() {
    if (process_) {
      process_->terminate();
      (void)process_->wait();
    }
  }
  bool running() const { return process_.has_value(); }
  std::string url() const { return "rsync://127.0.0.1:" + std::to_string(port_) + "/mirror/"; }

 private:
  std::uint16_t port_ = 0;
  std::optional<platform::Process> process_;
};

// Each test publishes into tree_, pushes that to the daemon, which writes into the folder mirror_
// serves, and syncs player_ from there.
class Push : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and the test body does not run, so daemon_ is not dereferenced
    // while empty.
    if (::access("/usr/bin/rsync", X_OK) != 0) GTEST_SKIP() << "rsync is not installed (scripts/setup)";
    daemon_.emplace(work_.path(), mirror_.root());
    ASSERT_TRUE(daemon_->running()) << readFile(work_.path() / "stderr.txt");
  }

  // The source client of a version: Main.exe and many files, each naming it.
  void publishVersion(int version) {
    // Starting from an empty folder keeps files of an earlier version out of this one.
    fs::remove_all(source_.path() / "client");
    writeFile(source_.path() / "client", "Main.exe", "main " + std::to_string(version));
    for (int i = 0; i < 60; ++i) {
      // The version at the end changes every file between versions. Letters repeat after 26, so
      // files 0, 26 and 52 have equal content, and 60 files give 26 different contents.
      writeFile(source_.path() / "client", "Data/file" + std::to_string(i) + ".bin",
                std::string(32 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(version));
    }
    auto run = tool({"client", "--quiet", "--version", std::to_string(version), (source_.path() / "client").string(),
                     (tree_ / "client").string()});
    ASSERT_EQ(run.status, 0u) << run.standardError;
  }

  static LauncherRun tool(const std::vector<std::string>& arguments) {
    return testing::runLauncher(testing::publishToolPath(), arguments);
  }
  // Options go between the command and the two positional arguments: push, --dry-run, the tree,
  // the URL.
  LauncherRun push(std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{"push"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(tree_.string());
    arguments.push_back(daemon_->url());
    return tool(arguments);
  }

  // The player's folder and progress_ last for the whole test, so a second sync updates what the
  // first one left instead of starting from nothing.
  sync::SyncOutcome syncPlayer() {
    sync::MirrorClient mirrors(testing::testMirrorConfig(mirror_.base()));
    return sync::syncClient(mirrors, progress_, player_.path().string(), [](std::string_view) {});
  }
  std::string playerMain() { return readFile(player_.path() / "QarnMain" / "Main.exe"); }

  testing::MirrorProcess mirror_;
  testing::TemporaryFolder work_, source_, player_;
  fs::path tree_ = work_.path() / "tree";
  // Members are destroyed in reverse order: the daemon ends before its configuration, its log and
  // the served folder are removed. In the same way tree_ must come after work_, from which it is
  // made.
  std::optional<RsyncDaemon> daemon_;
  control::ProgressState progress_;
};

TEST_F(Push, ADryRunNamesContentBeforeRecordsAndSendsNothing) {
  publishVersion(1);
  auto dry = push({"--dry-run"});
  ASSERT_EQ(dry.status, 0u) << dry.standardError;
  const std::string& out = dry.standardOutput;
  const auto firstRecord = out.find("would send (records) client/manifest-windows.json");
  ASSERT_NE(firstRecord, std::string::npos) << out;
  EXPECT_NE(out.find("would send (content) client/o/"), std::string::npos) << out;
  // The order of the output lines stands for the order of the passes, so the first object must be
  // named before the manifest.
  EXPECT_LT(out.find("would send (content) client/o/"), firstRecord);
  EXPECT_EQ(out.find("would send (records) client/o/"), std::string::npos) << "named once, in its own pass";
  EXPECT_EQ(out.find("publish.lock"), std::string::npos);
  EXPECT_FALSE(fs::exists(mirror_.root() / "client" / "manifest-windows.json"));
}

TEST_F(Push, APlayerSyncingWhileThePushRunsNeverMeetsAMissingObject) {
  publishVersion(1);
  auto first = push();
  ASSERT_EQ(first.status, 0u) << first.standardError;
  // The player and the mirror both hold a whole version 1 before the race, so "main 1" is a valid
  // result while version 2 is on its way.
  ASSERT_TRUE(syncPlayer().status);
  ASSERT_EQ(playerMain(), "main 1");

  publishVersion(2);
  // Whatever the interleaving, each sync ends with one whole version.
  auto pushing = std::async(std::launch::async, [this] { return push(); });
  int syncs = 0;
  // At least one sync runs even when the push has already finished; the wait of zero seconds only
  // asks whether it has.
  do {
    sync::SyncOutcome outcome = syncPlayer();
    // If this ends the test early, the future made by std::async waits in its destructor for the
    // push, so the thread does not outlive the fixture it uses.
    ASSERT_TRUE(outcome.status) << outcome.status.error().message;
    const std::string main = playerMain();
    EXPECT_TRUE(main == "main 1" || main == "main 2") << main;
    ++syncs;
  } while (pushing.wait_for(0s) != std::future_status::ready);
  const LauncherRun second = pushing.get();
  ASSERT_EQ(second.status, 0u) << second.standardError;
  EXPECT_NE(second.standardOutput.find("sent (records) client/manifest-windows.json"), std::string::npos);
  // The last sync of the loop may have read the old manifest. With the push over, one more sync
  // has to arrive at version 2.
  ASSERT_TRUE(syncPlayer().status);
  EXPECT_EQ(playerMain(), "main 2");
  EXPECT_FALSE(fs::exists(mirror_.root() / "client" / "publish.lock"));
  EXPECT_GE(syncs, 1);
}

// A publish between the two passes could send a manifest whose objects the
// first never saw: the push never runs beside one.
TEST_F(Push, APublishHoldingTheClientFolderStopsANoWaitPush) {
  publishVersion(1);
  auto held = platform::LockFile::take((tree_ / "client" / "publish.lock").string());
  // Two things are checked: that the call worked and that it got the lock. The variable holds the
  // lock to the end of the test, so the push meets it taken.
  ASSERT_TRUE(held && *held);
  auto refused = push({"--no-wait"});
  EXPECT_EQ(refused.status, 1u);
  EXPECT_NE(refused.standardError.find("another publish is running here"), std::string::npos) << refused.standardError;
  // The refusal comes before any transfer: the mirror has not even the folder.
  EXPECT_FALSE(fs::exists(mirror_.root() / "client"));
}

}  // namespace
}  // namespace halvek::publish
