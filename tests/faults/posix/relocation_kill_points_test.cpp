// Kill points of the relocation: the test kit started from a download folder
// copies itself into "QARN Halvek" and is killed (SIGKILL, by a preloaded
// library) while it copies. Then the install folder holds no copy or a whole
// one, and the next start from the download folder relocates: its copy
// starts and comes as far as handing its page over.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "../fault_client.h"

namespace halvek::testing {
namespace {

using namespace std::chrono_literals;

struct RelocationKillPoint {
  const char* name;
  const char* at;  // HALVEK_KILL_AT of the preloaded library
};

TEST(RelocationKillPoints, TheInstalledCopyIsAbsentOrWholeAndTheNextStartRelocates) {
  const std::string kitBytes = readFile(testkitPath());
  const std::vector<RelocationKillPoint> points = {
      {"in the middle of the copy's writes", "write:/.halvek-copy-:3:half"},
      {"before the copy's rename", "rename:/QARN Halvek/:1"},
  };
  for (const RelocationKillPoint& point : points) {
    SCOPED_TRACE(point.name);
    std::printf("relocation kill point: %s (%s)\n", point.name, point.at);
    TemporaryFolder root;
    const fs::path downloads = root.path() / "downloads";
    fs::create_directories(downloads);
    const fs::path original = downloads / "halvek-testkit";
    fs::copy_file(testkitPath(), original);
    fs::permissions(original, fs::perms::owner_all, fs::perm_options::add);
    const fs::path installed = downloads / "QARN Halvek" / "halvek";
    // No browser: the relocated copy ends at its hand-over instead of staying
    // behind the test. The desktop and the cache are the test's own.
    std::map<std::string, std::string> env{{"PATH", "/nonexistent"},
                                           {"HOME", root.path().string()},
                                           {"XDG_CACHE_HOME", (root.path() / "cache").string()},
                                           {"XDG_DESKTOP_DIR", (root.path() / "desktop").string()}};

    auto killedEnv = env;
    killedEnv["LD_PRELOAD"] = HALVEK_KILL_AT_PATH;
    killedEnv["HALVEK_KILL_AT"] = point.at;
    LauncherRun killed = runLauncher(original.string(), {}, killedEnv);
    EXPECT_EQ(killed.status, 128u + 9u) << "not killed at the point: " << killed.standardError;
    if (fs::exists(installed)) {
      EXPECT_TRUE(readFile(installed) == kitBytes) << "a partial copy in place";
    }
    EXPECT_EQ(readFile(original), kitBytes);

    LauncherRun again = runLauncher(original.string(), {}, env);
    EXPECT_EQ(again.status, 0u) << again.standardError;  // its copy started
    EXPECT_TRUE(readFile(installed) == kitBytes);
    // The copy came as far as handing its page to the browser: the file that
    // forwards a browser to the page's address.
    const fs::path page = root.path() / "cache" / "Halvek" / "window" / "page.html";
    for (int i = 0; i < 600 && !fs::exists(page); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(page));
  }
}

}  // namespace
}  // namespace halvek::testing
