// A table of kill points: a real --sync of the test kit, moving a client from
// one published version to the next, is killed (SIGKILL, by a preloaded
// library) at a chosen system call and started again. Each client file is the
// old version or the new one, never a mixture; the two state files may be cut
// off; the next --sync completes the new version and approves it.
#include <gtest/gtest.h>

#include <cstdio>

#include "../fault_client.h"
#include "support/chunk_maps.h"
#include "support/mirror_process.h"

namespace halvek::testing {
namespace {

struct KillPoint {
  const char* name;
  const char* at;  // HALVEK_KILL_AT of the preloaded library
  // Whether the crash came after every download was in place, so that the
  // next run has nothing left to fetch.
  bool allInPlace;
  // Whether it came before any download could be in place: at the first
  // flush of downloaded files, which every rename into place waits for.
  bool noneInPlace = false;
  // A second kill point, of the run that continues what the first left.
  const char* thenAt = nullptr;
};

TEST(KillPoints, EachFileIsOldOrNewAndTheNextSyncConverges) {
  MirrorProcess oldMirror, newMirror;
  const ClientFiles oldFiles = clientVersion(1), newFiles = clientVersion(2);
  publishFiles(oldFiles, oldMirror.root());
  publishFiles(newFiles, newMirror.root());
  const std::vector<KillPoint> points = {
      {"at the first flush of downloaded files", "flush:/QarnMain/:1", false, true},
      {"before the first rename after a flush", "rename:/QarnMain/:1", false},
      {"before the third download's rename", "rename:/QarnMain/:3", false},
      {"in the middle of a download's writes", "write:/.halvek-:4", false},
      {"in the middle of a resumed download's writes", "write:/.halvek-:4", false, false, "write:/.halvek-:3"},
      {"between the last rename and the index write", "open-write:sync-index.json:1", true},
      {"during the index write (cut off)", "write:sync-index.json:1:half", true},
      {"during the approval write (cut off)", "write:approved.sha256:1:half", true},
  };
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    std::printf("kill point: %s (%s)\n", point.name, point.at);
    KitInstall install;
    auto sync = [&](const MirrorProcess& mirror, std::map<std::string, std::string> extra = {}) {
      return install.sync(mirror.base(), std::move(extra));
    };
    ASSERT_EQ(sync(oldMirror).status, 0u);

    LauncherRun killed = sync(newMirror, {{"LD_PRELOAD", HALVEK_KILL_AT_PATH}, {"HALVEK_KILL_AT", point.at}});
    EXPECT_EQ(killed.status, 128u + 9u) << "not killed at the point: " << killed.standardOutput << killed.standardError;
    expectClientIsOneOf(install.path(), {&newFiles, &oldFiles}, true);
    if (point.allInPlace) expectClientIsOneOf(install.path(), {&newFiles}, true);
    if (point.noneInPlace) expectClientIsOneOf(install.path(), {&oldFiles}, true);
    if (point.thenAt) {
      ASSERT_FALSE(temporaryFilesBelow(install.path()).empty());
      LauncherRun resumed = sync(newMirror, {{"LD_PRELOAD", HALVEK_KILL_AT_PATH}, {"HALVEK_KILL_AT", point.thenAt}});
      EXPECT_EQ(resumed.status, 128u + 9u) << "not killed at the second point: " << resumed.standardError;
      expectClientIsOneOf(install.path(), {&newFiles, &oldFiles}, true);
    }

    LauncherRun again = sync(newMirror);
    ASSERT_EQ(again.status, 0u) << again.standardError;
    if (point.allInPlace) {
      EXPECT_TRUE(again.standardOutput.ends_with(", обновлено файлов: 0\n")) << again.standardOutput;
    }
    expectClientIsOneOf(install.path(), {&newFiles}, true);
    EXPECT_EQ(readFile(install.path() / "approved.sha256"), base::sha256Text(newFiles.at("Main.exe")));
    // What the killed runs left was continued or removed.
    EXPECT_EQ(temporaryFilesBelow(install.path()), std::vector<std::string>{});
    LauncherRun settled = sync(newMirror);
    ASSERT_EQ(settled.status, 0u) << settled.standardError;
    EXPECT_TRUE(settled.standardOutput.ends_with(", обновлено файлов: 0\n")) << settled.standardOutput;
  }
}

// A large file that changed in a few places is made from its old chunks and
// a few ranges; a run killed while it writes the new file, and the run that
// continues it from the part left and the old file killed again, leave the old
// file in place, and the next run completes it from the same sources.
TEST(KillPoints, AKilledDeltaDownloadLeavesTheOldFileAndTheNextSyncConverges) {
  MirrorProcess oldMirror, newMirror;
  const ChangedLargeFile client({100000u, 1500000u, 3000000u}, oldMirror.root(), newMirror.root());
  const std::string& changed = client.newFiles.at(ChangedLargeFile::path);
  // The writes of the new file's temporaries only: its name begins with its digest.
  const std::string temporary = ".halvek-" + base::sha256Text(changed);

  KitInstall install;
  ASSERT_EQ(install.sync(oldMirror.base()).status, 0u);
  // The new file is written in blocks, local runs and fetched ranges in turn:
  // the third write comes after a range, the second of the next run before one.
  for (const char* at : {":3", ":2"}) {
    const std::string point = "write:/" + temporary + at;
    LauncherRun killed =
        install.sync(newMirror.base(), {{"LD_PRELOAD", HALVEK_KILL_AT_PATH}, {"HALVEK_KILL_AT", point}});
    EXPECT_EQ(killed.status, 128u + 9u) << "not killed at the point: " << killed.standardError;
    EXPECT_EQ(readFile(install.path() / "QarnMain" / ChangedLargeFile::path),
              client.oldFiles.at(ChangedLargeFile::path));
    EXPECT_FALSE(temporaryFilesBelow(install.path()).empty());
  }
  LauncherRun again = install.sync(newMirror.base());
  ASSERT_EQ(again.status, 0u) << again.standardError;
  expectClientIsOneOf(install.path(), {&client.newFiles}, true);
  EXPECT_EQ(temporaryFilesBelow(install.path()), std::vector<std::string>{});
  // Only ranges of the large object were asked for, never the whole.
  const auto requests = newMirror.requests(objectPath(changed));
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) EXPECT_TRUE(request.hasHeader("Range")) << request.target;
  EXPECT_LT(bytesAskedFor(requests, changed.size()), changed.size() / 4);
}

}  // namespace
}  // namespace halvek::testing
