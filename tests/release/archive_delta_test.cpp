// Installing a new release's archive from the chunks of the older archive in
// the release folder, against a real HTTPS channel with the chunk map beside
// the archive: only the chunks the old archive lacks are asked for, anything
// odd ends in today's one whole download, and a broken-off answer leaves a
// checked prefix that the next install continues.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "base/chunk_map.h"
#include "base/digest.h"
#include "release/install.h"
#include "support/chunk_maps.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"
#include "support/publishing.h"
#include "support/release_signing.h"
#include "support/zip_writing.h"

namespace halvek::release {
namespace {

namespace fs = std::filesystem;
using testing::MirrorRule;
using testing::randomBytes;

std::string text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// Two releases whose archives share most of their bytes: the first member is
// the same in both, the second changed in one place (and so its CRC in the
// headers), the client's own files the same.
struct Archives {
  std::string old;
  std::string fresh;
  std::string unrelated;  // shares no chunk with the fresh one
};

Archives makeArchives() {
  const std::string same = randomBytes(1536 << 10, 1);
  std::string changing = randomBytes(1536 << 10, 2);
  auto archive = [&](const std::string& second) {
    std::vector<testing::ZipMember> members{{"Game/Data/a.map", same}, {"Game/Data/b.map", second}};
    for (auto& member : testing::clientArchiveMembers("Game")) members.push_back(std::move(member));
    return testing::storedZip(members);
  };
  Archives archives;
  archives.old = archive(changing);
  changing.replace(700 << 10, 4096, randomBytes(4096, 3));
  archives.fresh = archive(changing);
  archives.unrelated = testing::storedZip({{"Game/Main.exe", "x"}, {"Game/Data/c.map", randomBytes(2 << 20, 4)}});
  return archives;
}

class ArchiveDelta : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mirror = std::make_unique<testing::MirrorProcess>();
    archives = makeArchives();
    old = {.Version = 1, .SHA256 = base::sha256Text(archives.old), .Entry = "Game/Main.exe", .News = "n"};
    fresh = {.Version = 2, .SHA256 = base::sha256Text(archives.fresh), .Entry = "Game/Main.exe", .News = "n"};
    testing::writeFile(mirror->root(), "channel/" + fresh.SHA256 + ".zip", archives.fresh);
  }
  static void TearDownTestSuite() { mirror.reset(); }
  void SetUp() override {
    mirror->setRules({});
    fs::create_directories(folder());
  }

  InstallConfig config() const {
    return {.channel = {.channel = mirror->url("/channel/"),
                        .key = std::string(testing::testReleaseKey),
                        .transport = testing::testTransport()},
            .gameServer = "127.0.0.9"};
  }
  fs::path folder() const { return scratch_.path() / "Halvek"; }
  fs::path channelFile(const std::string& name) const { return mirror->root() / "channel" / name; }
  static std::string archivePath() { return "/channel/" + fresh.SHA256 + ".zip"; }
  static std::string mapPath() { return archivePath() + ".chunks"; }

  // The old release's archive in the release folder, as its install left it.
  fs::path placeOld(const std::string& archive = archives.old) {
    testing::writeFile(folder(), base::sha256Text(archive) + ".zip", archive);
    return folder() / (base::sha256Text(archive) + ".zip");
  }
  // The publisher's map beside the fresh archive, or none.
  void publishMap(bool present) {
    const fs::path archive = channelFile(fresh.SHA256 + ".zip");
    if (present) {
      testing::writeChunkMap(archive, testing::chunkMapOf(archive));
    } else {
      fs::remove(archive.string() + ".chunks");
    }
  }
  Result<void> installFresh() { return install(config(), text(folder()), fresh, false); }

  void expectFreshInstalled() {
    EXPECT_EQ(testing::readFile(folder() / (fresh.SHA256 + ".zip")), archives.fresh);
    EXPECT_NE(testing::readFile(folder() / installedRecordName).find(fresh.SHA256), std::string::npos);
    EXPECT_FALSE(fs::exists(folder() / (old.SHA256 + ".zip")));
  }

  // The download files of the fresh archive in the folder.
  std::vector<fs::path> downloads() const {
    std::vector<fs::path> found;
    const std::string start = ".halvek-" + fresh.SHA256 + "-";
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().filename().string().starts_with(start)) found.push_back(entry.path());
    }
    return found;
  }

  static std::vector<testing::RecordedRequest> since(const std::string& path, std::size_t before) {
    auto all = mirror->requests(path);
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  static inline std::unique_ptr<testing::MirrorProcess> mirror;
  static inline Archives archives;
  static inline Release old;
  static inline Release fresh;
  testing::TemporaryFolder scratch_;
};

TEST_F(ArchiveDelta, TheNewArchiveIsMadeFromTheOldOnesChunksAndTheRangesItLacks) {
  const fs::path oldArchive = placeOld();
  publishMap(true);
  // What the old archive lacks, by the maps of both.
  std::set<base::Digest> have;
  for (const auto& chunk : testing::chunkMapOf(oldArchive).chunks) have.insert(chunk.digest);
  std::uint64_t missing = 0;
  for (const auto& chunk : testing::chunkMapOf(channelFile(fresh.SHA256 + ".zip")).chunks) {
    if (!have.contains(chunk.digest)) missing += chunk.length;
  }
  ASSERT_GT(missing, 0u);
  ASSERT_LT(missing, archives.fresh.size() / 4);
  const std::size_t mapsBefore = mirror->requestCount(mapPath());
  const std::size_t archiveBefore = mirror->requestCount(archivePath());

  auto installed = installFresh();
  ASSERT_TRUE(installed) << installed.error().message;
  // A map of format 1: its header, then the rest, by Range.
  const auto maps = since(mapPath(), mapsBefore);
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].header("Accept-Encoding"), "identity");
  const auto ranges = since(archivePath(), archiveBefore);
  ASSERT_FALSE(ranges.empty());
  for (const auto& request : ranges) {
    const std::string range = request.header("Range");
    EXPECT_TRUE(range.starts_with("bytes=") && !range.ends_with("-")) << "not a closed range: " << range;
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
  }
  EXPECT_EQ(testing::bytesAskedFor(ranges, archives.fresh.size()), missing);
  expectFreshInstalled();
  EXPECT_TRUE(downloads().empty());
}

// The map decides only what is fetched: when it is missing or not the
// archive's, or when nothing of it is found, the archive is downloaded whole,
// once. (What is done with wrong answers to ranges is the download core's.)
TEST_F(ArchiveDelta, AMapOfNoUseEndsInOneWholeDownloadAndARightInstall) {
  // oldUnderNewDigest: the old archive's chunks (of the same size) under the
  // fresh archive's digest: all found locally, and the result is not it.
  enum class Map { none, right, ofTheOldArchive, notAMap, oldUnderNewDigest };
  struct Case {
    const char* name;
    Map map;
    MirrorRule rule;  // on the archive
    bool unrelatedOld = false;
    std::size_t mapRequests = 2;  // a map's header, then the rest
  };
  const Case cases[] = {
      {"no map (404)", Map::none, {}, false, 1},
      {"a map of another archive", Map::ofTheOldArchive, {}},
      {"a map that does not decode", Map::notAMap, {}, false, 1},
      {"no chunk found in the old archive", Map::right, {}, true},
      {"a map that makes another file", Map::oldUnderNewDigest, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::create_directories(folder());
    const fs::path oldArchive = placeOld(c.unrelatedOld ? archives.unrelated : archives.old);
    publishMap(c.map != Map::none);
    if (c.map == Map::ofTheOldArchive) {
      testing::writeChunkMap(channelFile(fresh.SHA256 + ".zip"), testing::chunkMapOf(oldArchive));
    }
    if (c.map == Map::oldUnderNewDigest) {
      ASSERT_EQ(archives.old.size(), archives.fresh.size());
      base::ChunkMap map = testing::chunkMapOf(oldArchive);
      map.objectDigest = *base::Digest::fromText(fresh.SHA256);
      testing::writeChunkMap(channelFile(fresh.SHA256 + ".zip"), map);
    }
    if (c.map == Map::notAMap) {
      testing::writeFile(mirror->root() / "channel", fresh.SHA256 + ".zip.chunks", "HVKCHUNK and then nothing");
    }
    mirror->setRules({{archivePath(), c.rule}});
    const std::size_t mapsBefore = mirror->requestCount(mapPath());
    const std::size_t archiveBefore = mirror->requestCount(archivePath());

    auto installed = installFresh();
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(since(mapPath(), mapsBefore).size(), c.mapRequests);
    const auto requests = since(archivePath(), archiveBefore);
    ASSERT_FALSE(requests.empty());
    std::size_t whole = 0;
    for (const auto& request : requests) whole += request.hasHeader("Range") ? 0 : 1;
    EXPECT_EQ(whole, 1u);
    EXPECT_FALSE(requests.back().hasHeader("Range"));
    EXPECT_EQ(testing::readFile(folder() / (fresh.SHA256 + ".zip")), archives.fresh);
    EXPECT_TRUE(downloads().empty());
  }
}

// A channel that mishandles ranges costs the repair the rest of the archive
// after what was checked, in the same run.
TEST_F(ArchiveDelta, AChannelThatMishandlesRangesEndsInARightInstallInTheSameRun) {
  publishMap(true);
  struct Row {
    const char* name;
    MirrorRule rule;
  };
  const Row rows[] = {
      {"a 503 to every Range", {.status = 503, .rangesOnly = true}},
      {"a reset at the start of a range", {.reset = true, .rangesOnly = true}},
      {"a range that breaks off", {.cutAfter = 10, .failFirst = 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(folder());
    fs::create_directories(folder());
    placeOld();
    mirror->setRules({{archivePath(), row.rule}});
    const std::size_t archiveBefore = mirror->requestCount(archivePath());
    auto installed = installFresh();
    mirror->setRules({});
    ASSERT_TRUE(installed) << installed.error().message;
    const auto requests = since(archivePath(), archiveBefore);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_TRUE(requests.back().header("Range").empty() || requests.back().header("Range").ends_with("-"));
    expectFreshInstalled();
    EXPECT_TRUE(downloads().empty());
  }
}

}  // namespace
}  // namespace halvek::release
