// A table of kill points of a release-mode repair: the test kit, driven
// through its page, moves a release folder from version 2 to version 3 and is
// killed (SIGKILL, by a preloaded library) at a chosen system call. Then
// installed.json is the old record or the new one, never a mixture, the
// archive is absent or whole, and a launcher started again on the same folder
// repairs to version 3, continuing a download that was cut off, and leaves no
// session or download file behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "../release_fixture.h"
#include "support/chunk_maps.h"

namespace halvek::testing {
namespace {

using namespace std::chrono_literals;

struct ReleaseKillPoint {
  const char* name;
  const char* at;      // HALVEK_KILL_AT of the preloaded library
  bool archivePlaced;  // the crash came after the archive's rename
  enum Download { none, part, whole } downloadLeft = none;  // the download file it left
};

// The download files in the folder, by name, with their sizes.
std::map<std::string, std::uintmax_t> downloadFiles(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".halvek-")) found[name] = fs::file_size(entry.path());
  }
  return found;
}

// A repair through the page, killed at the point.
void repairKilledAt(const UiStart& start, const std::string& at) {
  UiStart killedStart = start;
  killedStart.environment["LD_PRELOAD"] = HALVEK_KILL_AT_PATH;
  killedStart.environment["HALVEK_KILL_AT"] = at;
  UiLauncher killed(killedStart);
  try {
    HttpReply reply = killed.action("repair");
    ADD_FAILURE() << "not killed at the point: " << reply.status << " " << reply.body;
  } catch (const std::exception&) {
    // The connection ends with the launcher.
  }
  EXPECT_EQ(killed.waitForEnd(10s), std::optional<std::uint32_t>(128u + 9u));
}

TEST(ReleaseKillPoints, InstalledJsonIsOldOrNewAndTheNextRepairConverges) {
  MirrorProcess mirror;
  const ReleaseVersion old = releaseVersion(2), fresh = releaseVersion(3);
  publishRelease(fresh, mirror);
  const std::vector<ReleaseKillPoint> points = {
      {"during the archive download", "write:/.halvek-:2:half", false, ReleaseKillPoint::part},
      {"before the archive's rename", "rename:.zip:1", false, ReleaseKillPoint::whole},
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

    repairKilledAt(start, point.at);
    const std::string installed = readFile(folder / "installed.json");
    EXPECT_TRUE(installed == old.installed || installed == fresh.installed) << installed;
    expectArchiveAbsentOrWhole(folder, fresh);
    if (point.archivePlaced) {
      EXPECT_EQ(readFile(folder / (fresh.digest + ".zip")), fresh.archive);
    }
    EXPECT_FALSE(sessionNames(folder).empty());  // the killed launcher's own
    const auto left = downloadFiles(folder);
    if (point.downloadLeft != ReleaseKillPoint::none) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left.begin()->second == fresh.archive.size(), point.downloadLeft == ReleaseKillPoint::whole);
      EXPECT_GT(left.begin()->second, 0u);
    }
    const std::string archivePath = "/channel/" + fresh.digest + ".zip";
    const std::size_t archiveRequests = mirror.requestCount(archivePath);

    UiLauncher again(start);
    HttpReply repaired = again.action("repair");
    EXPECT_EQ(repaired.status, 200) << repaired.body;
    EXPECT_EQ(repaired.body, "Проверка завершена");
    EXPECT_EQ(readFile(folder / "installed.json"), fresh.installed);
    EXPECT_EQ(readFile(folder / (fresh.digest + ".zip")), fresh.archive);
    EXPECT_EQ(sessionNames(folder), std::set<std::string>{});
    EXPECT_TRUE(downloadFiles(folder).empty());
    // A download cut off is continued from where it stopped; one killed
    // after its last byte, or an archive in place, needs no request.
    const auto requests = mirror.requests(archivePath);
    if (point.archivePlaced || point.downloadLeft == ReleaseKillPoint::whole) {
      EXPECT_EQ(requests.size(), archiveRequests);
    } else {
      ASSERT_EQ(left.size(), 1u);
      ASSERT_EQ(requests.size(), archiveRequests + 1);
      EXPECT_EQ(requests.back().header("Range"), "bytes=" + std::to_string(left.begin()->second) + "-");
    }
  }
}

// A release whose archive shares most chunks with the one installed before:
// the same first member, the second changed in one place.
ReleaseVersion chunkedVersion(std::int64_t version) {
  std::string second = patterned(1536 << 10, 2);
  if (version > 2) second.replace(700 << 10, 4096, patterned(4096, static_cast<int>(version)));
  std::vector<ZipMember> members{{"Game/Data/a.map", patterned(1536 << 10, 1)}, {"Game/Data/b.map", second}};
  for (auto& member : clientArchiveMembers("Game")) members.push_back(std::move(member));
  ReleaseVersion release{.archive = storedZip(members)};
  release.digest = base::sha256Text(release.archive);
  release.installed = release::encodeRelease({.Version = version, .SHA256 = release.digest,
                                              .Entry = "Game/Main.exe", .News = "n"})
                          .value();
  return release;
}

// Killed while it writes the new archive from the old one's chunks, the
// install leaves a prefix of it; the next continues that by Range.
TEST(ReleaseKillPoints, AKilledDeltaInstallLeavesAPrefixAndTheNextRepairContinuesIt) {
  MirrorProcess mirror;
  const ReleaseVersion old = chunkedVersion(2), fresh = chunkedVersion(3);
  publishRelease(fresh, mirror);
  const fs::path channelArchive = mirror.root() / "channel" / (fresh.digest + ".zip");
  writeChunkMap(channelArchive, chunkMapOf(channelArchive));
  const std::string archivePath = "/channel/" + fresh.digest + ".zip";

  TemporaryFolder cache;
  const fs::path folder = cache.path() / "Halvek";
  fs::create_directories(folder);
  writeFile(folder, "installed.json", old.installed);
  writeFile(folder, old.digest + ".zip", old.archive);
  UiStart start = releaseStart(mirror);
  start.environment["XDG_CACHE_HOME"] = cache.path().string();
  repairKilledAt(start, "write:/.halvek-" + fresh.digest + ":3");
  EXPECT_EQ(readFile(folder / "installed.json"), old.installed);
  expectArchiveAbsentOrWhole(folder, fresh);
  EXPECT_EQ(mirror.requestCount(archivePath + ".chunks"), 2u);  // of format 1: its header, then the rest
  const auto left = downloadFiles(folder);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_GT(left.begin()->second, 0u);
  EXPECT_EQ(readFile(folder / left.begin()->first), fresh.archive.substr(0, left.begin()->second));
  const std::size_t archiveRequests = mirror.requestCount(archivePath);
  for (const auto& request : mirror.requests(archivePath)) {
    EXPECT_TRUE(request.hasHeader("Range")) << "the killed install asked for the whole archive";
  }

  UiLauncher again(start);
  HttpReply repaired = again.action("repair");
  EXPECT_EQ(repaired.status, 200) << repaired.body;
  EXPECT_EQ(readFile(folder / "installed.json"), fresh.installed);
  EXPECT_EQ(readFile(folder / (fresh.digest + ".zip")), fresh.archive);
  EXPECT_FALSE(fs::exists(folder / (old.digest + ".zip")));
  EXPECT_TRUE(downloadFiles(folder).empty());
  // The part is a source beside the old archive: no more is asked than its rest.
  const auto all = mirror.requests(archivePath);
  const std::vector<RecordedRequest> requests(all.begin() + static_cast<std::ptrdiff_t>(archiveRequests), all.end());
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) EXPECT_TRUE(request.hasHeader("Range"));
  EXPECT_LE(bytesAskedFor(requests, fresh.archive.size()), fresh.archive.size() - left.begin()->second);
}

}  // namespace
}  // namespace halvek::testing
