// A table of kill points of a release-mode repair: the test kit, driven
// through its page, moves a release folder from version 2 to version 3 and is
// killed (SIGKILL, by a preloaded library) at a chosen system call. Then
// installed.json is the old record or the new one, never a mixture, the
// archive is absent or whole, and a launcher started again on the same folder
// repairs to version 3 and leaves no session file behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "../release_fixture.h"

namespace halvek::testing {
namespace {

using namespace std::chrono_literals;

struct ReleaseKillPoint {
  const char* name;
  const char* at;      // HALVEK_KILL_AT of the preloaded library
  bool archivePlaced;  // the crash came after the archive's rename
};

TEST(ReleaseKillPoints, InstalledJsonIsOldOrNewAndTheNextRepairConverges) {
  MirrorProcess mirror;
  const ReleaseVersion old = releaseVersion(2), fresh = releaseVersion(3);
  publishRelease(fresh, mirror);
  const std::vector<ReleaseKillPoint> points = {
      {"during the archive download", "write:/patch-:2:half", false},
      {"before the archive's rename", "rename:.zip:1", false},
      {"during the unpack, at its third file", "open-write:/client-:3", true},
      {"in the middle of an unpacked file", "write:/client-:1:half", true},
      {"during the installed.json write (cut off)", "write:/state-:1:half", true},
      {"before the installed.json rename", "rename:installed.json:1", true},
  };
  for (const ReleaseKillPoint& point : points) {
    SCOPED_TRACE(point.name);
    std::printf("release kill point: %s (%s)\n", point.name, point.at);
    TemporaryFolder cache;
    const fs::path folder = cache.path() / "Halvek";
    fs::create_directories(folder);
    writeFile(folder, "installed.json", old.installed);
    UiStart start = releaseStart(mirror);
    start.environment["XDG_CACHE_HOME"] = cache.path().string();

    {
      UiStart killedStart = start;
      killedStart.environment["LD_PRELOAD"] = HALVEK_KILL_AT_PATH;
      killedStart.environment["HALVEK_KILL_AT"] = point.at;
      UiLauncher killed(killedStart);
      try {
        HttpReply reply = killed.action("repair");
        ADD_FAILURE() << "not killed at the point: " << reply.status << " " << reply.body;
      } catch (const std::exception&) {
        // The connection ends with the launcher.
      }
      EXPECT_EQ(killed.waitForEnd(10s), std::optional<std::uint32_t>(128u + 9u));
    }
    const std::string installed = readFile(folder / "installed.json");
    EXPECT_TRUE(installed == old.installed || installed == fresh.installed) << installed;
    expectArchiveAbsentOrWhole(folder, fresh);
    if (point.archivePlaced) {
      EXPECT_EQ(readFile(folder / (fresh.digest + ".zip")), fresh.archive);
    }
    EXPECT_FALSE(sessionNames(folder).empty());  // the killed launcher's own

    UiLauncher again(start);
    HttpReply repaired = again.action("repair");
    EXPECT_EQ(repaired.status, 200) << repaired.body;
    EXPECT_EQ(repaired.body, "Проверка завершена");
    EXPECT_EQ(readFile(folder / "installed.json"), fresh.installed);
    EXPECT_EQ(readFile(folder / (fresh.digest + ".zip")), fresh.archive);
    EXPECT_EQ(sessionNames(folder), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace halvek::testing
