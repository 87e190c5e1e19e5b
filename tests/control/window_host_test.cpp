// The window host in a process of its own (the harness program), against fake
// browsers placed where the launcher looks for them: what the window's browser
// and the hand-over program are given, that the hand-over is waited for, and
// when the launcher ends.
#include "control/window_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control/window_fixture.h"
#include "platform/process.h"
#include "support/browser_record.h"
#include "support/launcher_process.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The harness's status when nothing ended it before its stay was over.
constexpr std::uint32_t notEnded = 3;

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

const std::string secret = "k3Jq9XvTz0aB";
const std::string address = "http://127.0.0.1:51234/" + secret + "/";

#ifndef _WIN32
// Natively the browser is given a file URL instead of the address: a page of
// the user's alone, in a folder of the user's alone, that forwards to the
// address. Checks all that for the argument given, and that no argument
// carries the address's secret.
void expectPrivateForwarding(const BrowserRecord& record, const std::string& url, const fs::path& folder) {
  for (const auto& argument : record.arguments) EXPECT_EQ(argument.find(secret), std::string::npos) << argument;
  EXPECT_EQ(record.pages, std::vector<std::string>{address});
  auto path = fileUrlPath(url);
  ASSERT_TRUE(path) << url;
  EXPECT_EQ(fs::path(*path).parent_path(), folder);
  struct stat file{}, parent{};
  ASSERT_EQ(::lstat(path->c_str(), &file), 0) << *path;
  ASSERT_EQ(::lstat(folder.c_str(), &parent), 0) << folder;
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISDIR(parent.st_mode));
  EXPECT_EQ(parent.st_mode & 07777, 0700u);
}
#endif

// A system whose browsers are all fakes, found where the launcher looks:
// natively on a PATH of their own; under wine Edge below ProgramFiles(x86)
// (wine gives each 64-bit child its own ProgramFiles, whatever the parent set;
// the real one holds no Edge); the hand-over is natively a fake xdg-open, and
// on Windows the system's rundll32.exe (the tests' wine prefix has no
// winebrowser, so nothing opens).
class FakeSystem {
 public:
  FakeSystem() {
    for (const char* folder : {"bin", "programs", cacheName, "work", "tmp"}) fs::create_directory(root() / folder);
  }

  // The fake browser where the window's browser is looked for.
  void installWindowBrowser() { installFake(windowBrowserPath()); }
  // Something there that cannot be started.
  void installUnstartableWindowBrowser() { fs::create_directories(windowBrowserPath()); }
  void installHandOver() {
#ifndef _WIN32
    installFake(root() / "bin" / "xdg-open");
#endif
  }
  void forgetCacheFolder() { cacheKnown_ = false; }

  // Natively with characters that a file URL must escape.
  std::string cacheFolder() const { return (root() / cacheName).string(); }
  std::string workingFolder() const { return (root() / "work").string(); }
  // The temporary folder of the harness, which stands in for the system's.
  fs::path temporaryFolder() const { return root() / "tmp"; }
  BrowserRecord record() const { return parseBrowserRecord(readFile(root() / "record")); }
  fs::path pidFile() const { return root() / "pid"; }

  std::map<std::string, std::string> environment(int browserSleepMs, int browserExit) const {
    std::map<std::string, std::string> values{
        {"HALVEK_FAKE_BROWSER_RECORD", (root() / "record").string()},
        {"HALVEK_FAKE_BROWSER_SLEEP_MS", std::to_string(browserSleepMs)},
        {"HALVEK_FAKE_BROWSER_EXIT", std::to_string(browserExit)},
        {"HALVEK_FAKE_BROWSER_PID_FILE", pidFile().string()},
    };
#ifdef _WIN32
    values["ProgramFiles(x86)"] = (root() / "programs").string();
    values["LOCALAPPDATA"] = cacheKnown_ ? cacheFolder() : "";
#else
    values["PATH"] = (root() / "bin").string();
    values["XDG_CACHE_HOME"] = cacheKnown_ ? cacheFolder() : "";
    if (!cacheKnown_) values["HOME"] = "";
    values["TMPDIR"] = temporaryFolder().string();
#endif
    return values;
  }

 private:
#ifdef _WIN32
  static constexpr const char* cacheName = "cache";
#else
  static constexpr const char* cacheName = "cache \u00e9 #%?";
#endif

  const fs::path& root() const { return folder_.path(); }

  fs::path windowBrowserPath() const {
#ifdef _WIN32
    return root() / "programs" / "Microsoft" / "Edge" / "Application" / "msedge.exe";
#else
    return root() / "bin" / "microsoft-edge";
#endif
  }

  static void installFake(const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::copy_file(fakeBrowserPath(), at);
    fs::permissions(at, fs::perms::owner_all);
  }

  TemporaryFolder folder_;
  bool cacheKnown_ = true;
};

struct HarnessRun {
  std::uint32_t status = 0;
  std::string standardOutput;
  std::string standardError;
  std::chrono::milliseconds elapsed{0};
};

struct FakeBrowser {
  int sleepMs = 0;
  int exitStatus = 0;
};

Result<platform::Process> startHarness(const FakeSystem& system, std::vector<std::string> options,
                                       FakeBrowser browser, const fs::path& streams) {
  options.insert(options.begin(), address);
  ScopedVariables variables(system.environment(browser.sleepMs, browser.exitStatus));
  return platform::Process::start({.program = windowHarnessPath(),
                                   .arguments = options,
                                   .workingFolder = system.workingFolder(),
                                   .standardOutputFile = (streams / "out").string(),
                                   .standardErrorFile = (streams / "err").string()});
}

HarnessRun runHarness(const FakeSystem& system, std::vector<std::string> options,
                      FakeBrowser browser = {}) {
  TemporaryFolder streams;
  const auto started = std::chrono::steady_clock::now();
  Result<platform::Process> process = startHarness(system, std::move(options), browser, streams.path());
  if (!process) {
    ADD_FAILURE() << process.error().message;
    return {};
  }
  auto status = process->wait();
  HarnessRun run;
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  run.status = status ? *status : 255u;
  run.standardOutput = readFile(streams.path() / "out");
  run.standardError = readFile(streams.path() / "err");
  return run;
}

TEST(WindowHost, EdgeGetsTheSevenWindowArgumentsAndItsOwnProfileWhenTheCacheIsKnown) {
  const std::vector<std::string> sixAfterTheAddress{
      "--window-size=1180,780", "--no-first-run", "--no-default-browser-check",
      "--disable-sync",         "--disable-features=Translate", "--disable-extensions",
  };
  for (bool cacheKnown : {true, false}) {
    SCOPED_TRACE(cacheKnown ? "cache folder known" : "cache folder unknown");
    FakeSystem system;
    system.installWindowBrowser();
    system.installHandOver();
    if (!cacheKnown) system.forgetCacheFolder();
    const fs::path profile = fs::path(system.cacheFolder()) / "Halvek" / "window";
    std::vector<std::string> rest = sixAfterTheAddress;
    if (cacheKnown) rest.push_back("--user-data-dir=" + profile.string());

    // A window gone well within the short window leaves the launcher running.
    HarnessRun run = runHarness(system, {"--short-window-ms", "600000", "--stay-ms", "1000"});
    EXPECT_EQ(run.status, notEnded) << run.standardError;
    EXPECT_EQ(run.standardOutput, "window\nclosed\n");
    const BrowserRecord record = system.record();
    ASSERT_EQ(record.arguments.size(), rest.size() + 1);
    EXPECT_EQ(std::vector<std::string>(record.arguments.begin() + 1, record.arguments.end()), rest);
#ifdef _WIN32
    // Other users cannot read this user's command lines here.
    EXPECT_EQ(record.arguments.front(), "--app=" + address);
#else
    const std::string& app = record.arguments.front();
    ASSERT_TRUE(app.starts_with("--app=")) << app;
    // The page goes into the window's own profile, or else into a private
    // folder of its own below the temporary folder.
    fs::path folder = profile;
    if (!cacheKnown) {
      auto path = fileUrlPath(app.substr(6));
      ASSERT_TRUE(path) << app;
      folder = fs::path(*path).parent_path();
      EXPECT_EQ(folder.parent_path(), system.temporaryFolder());
    }
    expectPrivateForwarding(record, app.substr(6), folder);
#endif
  }
}

TEST(WindowHost, AShortLivedWindowLeavesThePageToTheShorterWatch) {
  FakeSystem system;
  system.installWindowBrowser();
  // The fake window ends at once, surely within the short window.
  HarnessRun run = runHarness(system, {"--short-window-ms", "600000", "--after-short-window-ms", "1500",
                                       "--default-browser-ms", "600000", "--tick-ms", "100"});
  EXPECT_EQ(run.status, 0u) << run.standardError;
  EXPECT_EQ(run.standardOutput, "window\nclosed\n");
  EXPECT_GE(run.elapsed, 1500ms);
}

TEST(WindowHost, ClosingAWindowThatWasOpenLongerEndsTheLauncher) {
  FakeSystem system;
  system.installWindowBrowser();
  // An error status of the window process makes no difference. No watch
  // would end the harness before its stay is over.
  HarnessRun run = runHarness(system, {"--short-window-ms", "500", "--after-short-window-ms", "600000",
                                       "--default-browser-ms", "600000", "--tick-ms", "100"},
                              {.sleepMs = 1500, .exitStatus = 5});
  EXPECT_EQ(run.status, 0u) << run.standardError;
  EXPECT_TRUE(run.standardOutput.starts_with("window\n")) << run.standardOutput;
  EXPECT_GE(run.elapsed, 1500ms);
}

TEST(WindowHost, WhileRestartingNeitherTheWindowNorSilenceEndsTheLauncher) {
  for (bool window : {true, false}) {
    SCOPED_TRACE(window ? "window" : "default browser");
    FakeSystem system;
    if (window) system.installWindowBrowser();
    system.installHandOver();
    HarnessRun run = runHarness(system, {"--restarting", "--short-window-ms", "500", "--after-short-window-ms",
                                         "300", "--default-browser-ms", "300", "--tick-ms", "100",
                                         "--stay-ms", "2000"},
                                {.sleepMs = 1500});
    EXPECT_EQ(run.status, notEnded) << run.standardError;
    EXPECT_EQ(run.standardOutput, window ? "window\nclosed\n" : "default browser\n");
  }
}

TEST(WindowHost, WithoutAWindowTheDefaultBrowserGetsTheAddressAndTheLongWatchRuns) {
  for (bool unstartable : {false, true}) {
    SCOPED_TRACE(unstartable ? "window browser cannot start" : "no window browser");
    FakeSystem system;
    if (unstartable) system.installUnstartableWindowBrowser();
    system.installHandOver();
    // The page calls for one second, then falls silent for longer than the
    // limit; the watch of a short-lived window would never end the harness.
    HarnessRun run = runHarness(system, {"--short-window-ms", "600000", "--after-short-window-ms", "600000",
                                         "--default-browser-ms", "1000", "--tick-ms", "100",
                                         "--ping-for-ms", "1000"});
    EXPECT_EQ(run.status, 0u) << run.standardError;
    EXPECT_EQ(run.standardOutput, "default browser\n");
    EXPECT_GE(run.elapsed, 2000ms);
#ifndef _WIN32
    // On Windows the hand-over is the system's own rundll32.exe, by its full
    // path, which no test can replace (its command is checked in-process).
    const BrowserRecord record = system.record();
    ASSERT_EQ(record.arguments.size(), 1u);
    expectPrivateForwarding(record, record.arguments.front(),
                            fs::path(system.cacheFolder()) / "Halvek" / "window");
#endif
  }
}

TEST(WindowHost, TheHandOverProgramIsWaitedForOnceItEnds) {
#ifdef _WIN32
  GTEST_SKIP() << "an ended child that nobody waits for stays visible natively only";
#else
  FakeSystem system;
  system.installHandOver();
  TemporaryFolder streams;
  auto harness = startHarness(system, {"--default-browser-ms", "600000", "--stay-ms", "600000"}, {}, streams.path());
  ASSERT_TRUE(harness) << harness.error().message;
  auto pidOfHandOver = [&] { return readFile(system.pidFile()); };
  EXPECT_TRUE(eventually([&] { return !pidOfHandOver().empty(); }, 5min)) << readFile(streams.path() / "err");
  // The fake ends at once; until its parent waits for it, it stays in the
  // process table as a zombie. Once waited for, its entry is gone.
  const fs::path entry = fs::path("/proc") / pidOfHandOver();
  EXPECT_TRUE(eventually([&] { return !pidOfHandOver().empty() && !fs::exists(entry); }, 5min))
      << entry << ": " << readFile(entry / "stat");
  harness->terminate();
  (void)harness->wait();
#endif
}

TEST(WindowHost, AHandOverProgramThatCannotStartIsTheError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows always finds its own rundll32.exe";
#else
  FakeSystem system;
  HarnessRun run = runHarness(system, {"--stay-ms", "3000"});
  EXPECT_EQ(run.status, 2u);
  EXPECT_NE(run.standardError.find("xdg-open"), std::string::npos) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
#endif
}

TEST(WatchDecisions, BeingExactlyAtALimitIsNotPastIt) {
  const std::chrono::nanoseconds lastSeen = 42s;
  for (std::chrono::milliseconds limit : {300ms, 150'000ms, 600'000ms}) {
    SCOPED_TRACE(limit.count());
    EXPECT_FALSE(control::pageSilentTooLong(lastSeen + limit, lastSeen.count(), limit));
    EXPECT_TRUE(control::pageSilentTooLong(lastSeen + limit + 1ns, lastSeen.count(), limit));
    // A request noted after the clock was read is no silence at all.
    EXPECT_FALSE(control::pageSilentTooLong(lastSeen, (lastSeen + 1ms).count(), limit));
  }
  EXPECT_FALSE(control::windowOpenLongEnough(8s, 8s));
  EXPECT_TRUE(control::windowOpenLongEnough(8s + 1ns, 8s));
}

TEST(WatchDecisions, TheProductKeepsItsOwnDurations) {
  const control::WatchTimes product;
  EXPECT_EQ(product.shortWindow, 8s);
  EXPECT_EQ(product.tick, 10s);
  EXPECT_EQ(product.afterShortWindow, 150s);
  EXPECT_EQ(product.defaultBrowser, 600s);
}

}  // namespace
}  // namespace halvek::testing
