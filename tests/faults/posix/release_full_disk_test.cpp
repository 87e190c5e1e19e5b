// A release install on a full disk: the test kit runs under a file-size limit
// with SIGXFSZ ignored. The repair fails with the system's text, leaves
// nothing half-written under a final name and installed.json as it was; a
// launcher started again without the limit repairs on the same folder.
#include <gtest/gtest.h>

#include <cstdio>

#include "../release_fixture.h"

namespace halvek::testing {
namespace {

struct FullDiskCase {
  const char* name;
  bool archivePresent;  // the archive is in place already: only the unpack writes
  std::uint64_t limit;
};

TEST(ReleaseFullDisk, ARepairFailsWithTheSystemsTextAndTheNextOneConverges) {
  MirrorProcess mirror;
  const ReleaseVersion old = releaseVersion(2), fresh = releaseVersion(3);
  publishRelease(fresh, mirror);
  // Smaller than the archive, and than the largest file in it.
  const std::vector<FullDiskCase> cases = {
      {"the archive does not fit", false, fresh.archive.size() / 2},
      {"the unpacked client does not fit", true, 300 << 10},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::printf("release full disk: %s\n", c.name);
    TemporaryFolder cache;
    const fs::path folder = cache.path() / "Halvek";
    fs::create_directories(folder);
    writeFile(folder, "installed.json", old.installed);
    if (c.archivePresent) writeFile(folder, fresh.digest + ".zip", fresh.archive);
    UiStart start = releaseStart(mirror);
    start.environment["XDG_CACHE_HOME"] = cache.path().string();

    {
      UiStart limited = start;
      limited.wrapper = {HALVEK_FSIZE_LIMIT_PATH, std::to_string(c.limit)};
      UiLauncher full(limited);
      HttpReply reply = full.action("repair");
      EXPECT_EQ(reply.status, 503);
      EXPECT_TRUE(reply.body.ends_with(": File too large\n")) << reply.body;
    }
    EXPECT_EQ(readFile(folder / "installed.json"), old.installed);
    expectArchiveAbsentOrWhole(folder, fresh);
    EXPECT_EQ(fs::exists(folder / (fresh.digest + ".zip")), c.archivePresent);
    EXPECT_EQ(sessionNames(folder), std::set<std::string>{});

    UiLauncher again(start);
    HttpReply repaired = again.action("repair");
    EXPECT_EQ(repaired.status, 200) << repaired.body;
    EXPECT_EQ(readFile(folder / "installed.json"), fresh.installed);
    EXPECT_EQ(readFile(folder / (fresh.digest + ".zip")), fresh.archive);
    EXPECT_EQ(sessionNames(folder), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace halvek::testing
