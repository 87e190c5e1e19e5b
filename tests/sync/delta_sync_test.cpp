// Syncs of a changed large file end to end against a real HTTPS test mirror
// that holds chunk maps beside its objects: the new file is right whatever the
// mirror does, only what changed is fetched when the map and the answers are
// sound, and a mirror that mishandles ranges costs the rest of the file after
// what was checked, in the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/chunk_map.h"
#include "base/digest.h"
#include "base/two_level_map.h"
#include "platform/https.h"
#include "support/chunk_maps.h"
#include "support/counting_progress.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"
#include "support/publishing.h"
#include "sync/sync_engine.h"

namespace halvek::sync {
namespace {

namespace fs = std::filesystem;
using testing::MirrorRule;
using testing::randomBytes;

const std::string largePath = "Data/World1/big.map";

std::string overwritten(std::string bytes, std::size_t at, std::size_t length, std::uint32_t seed) {
  bytes.replace(at, length, randomBytes(length, seed));
  return bytes;
}

class DeltaSync : public testing::MirrorSuite {
 protected:
  void SetUp() override {
    MirrorSuite::SetUp();
    fs::remove_all(mirror->root() / "client");
    fs::create_directories(mirror->root() / "client");
  }

  // Publishes a client of the one large file and a small one, with the maps
  // the publisher writes (format 2), or with those of format 1 in their place.
  void publish(const std::string& content) {
    testing::TemporaryFolder source;
    testing::writeFile(source.path(), largePath, content);
    testing::writeFile(source.path(), "Data/Local/Eng/text.bmd", "text");
    testing::publishClient(source.path(), mirror->root() / "client");
    if (formatOne) testing::writeChunkMaps(mirror->root() / "client" / "o");
  }
  fs::path objectFile(const std::string& content) { return mirror->root() / "client" / "o" / base::sha256Text(content); }
  std::string objectPath(const std::string& content) { return "/client/o/" + base::sha256Text(content); }

  // Syncs the old content into a fresh game root, then the new one.
  void syncOldThenNew(const std::string& oldContent, const std::string& newContent,
                      const std::function<void()>& beforeSecond = {}) {
    root.emplace();
    publish(oldContent);
    SyncOutcome first = syncClient(client(), progress, root->path().string(), [](std::string_view) {});
    ASSERT_TRUE(first.status) << first.status.error().message;
    publish(newContent);
    if (beforeSecond) beforeSecond();
    progress.zero();
    SyncOutcome second = syncClient(client(), progress, root->path().string(), [](std::string_view) {});
    ASSERT_TRUE(second.status) << second.status.error().message;
    EXPECT_TRUE(testing::readFile(root->path() / "QarnMain" / largePath) == newContent) << "the new file is wrong";
    // Every byte of the new file counted once, reused or fetched.
    EXPECT_EQ(progress.done.load(), progress.total.load());
    EXPECT_EQ(progress.total.load(), static_cast<std::int64_t>(newContent.size()));
  }

  void expectNoLeftovers() {
    for (const auto& entry : fs::directory_iterator(root->path() / "QarnMain" / "Data" / "World1")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".halvek-")) << entry.path();
    }
  }

  std::size_t wholeRequests(const std::string& content) {
    std::size_t n = 0;
    for (const auto& request : mirror->requests(objectPath(content))) n += !request.hasHeader("Range");
    return n;
  }

  std::optional<testing::TemporaryFolder> root;  // a game root, fresh for each row
  testing::CountingProgress progress;
  bool formatOne = true;  // the maps a mirror of an earlier publisher holds
};

struct ChangeRow {
  const char* name;
  std::string oldContent;
  std::string newContent;
  // The most the patch may ask for of the new object; nothing: a whole download.
  std::optional<std::uint64_t> askedAtMost;
};

TEST_F(DeltaSync, FetchesOnlyTheChunksThatChanged) {
  constexpr std::size_t size = 4 << 20;
  const std::string base = randomBytes(size, 1);
  const std::size_t edit = 100;
  // A small edit touches a chunk or two (at most the maximum length each);
  // an insertion or a deletion the chunks around it as well.
  const std::uint64_t aroundEdit = 3 * base::chunking.maximum;
  const std::string large = randomBytes(64 << 20, 7);
  std::string scattered = large;
  for (std::size_t i = 1; i <= 5; ++i) scattered = overwritten(scattered, i * (11 << 20), 4096, 30 + i);
  const std::vector<ChangeRow> rows = {
      {"an edit at the start", base, overwritten(base, 0, edit, 2), aroundEdit},
      {"an edit in the middle", base, overwritten(base, size / 2, edit, 3), aroundEdit},
      {"an edit at the end", base, overwritten(base, size - edit, edit, 4), aroundEdit},
      {"an insertion", base, base.substr(0, size / 3) + randomBytes(10000, 5) + base.substr(size / 3),
       aroundEdit + 10000},
      {"a large insertion, several ranges at once", base,
       base.substr(0, size / 2) + randomBytes(5 << 20, 6) + base.substr(size / 2), aroundEdit + (5 << 20)},
      {"a deletion", base, base.substr(0, size / 3) + base.substr(size / 3 + 10000), aroundEdit},
      {"64 MiB with five scattered 4 KiB edits", large, scattered, 5 * aroundEdit},
      {"a file that grew from empty", "", base + "grown", std::nullopt},
      {"an unrelated file", randomBytes(size, 8), base + "unrelated", std::nullopt},
  };
  for (const ChangeRow& row : rows) {
    SCOPED_TRACE(row.name);
    syncOldThenNew(row.oldContent, row.newContent);
    const auto requests = mirror->requests(objectPath(row.newContent));
    const std::uint64_t asked = testing::bytesAskedFor(requests, row.newContent.size());
    std::printf("%s: %zu bytes, %llu asked for in %zu requests\n", row.name, row.newContent.size(),
                static_cast<unsigned long long>(asked), requests.size());
    // What the old file gave counts as done, but only what was asked for came over the wire.
    EXPECT_EQ(static_cast<std::uint64_t>(progress.wire.load()), asked);
    if (row.askedAtMost) {
      EXPECT_EQ(wholeRequests(row.newContent), 0u);
      EXPECT_GT(asked, 0u);
      EXPECT_LE(asked, *row.askedAtMost);
    } else {
      EXPECT_EQ(wholeRequests(row.newContent), 1u);
      EXPECT_EQ(requests.size(), 1u);
    }
  }
}

struct FallbackRow {
  const char* name;
  // What the mirror holds beside the new object, from its true map.
  std::function<std::optional<base::ChunkMap>(base::ChunkMap)> map;
  bool asksRanges;  // whether the sync gets as far as a Range request
};

// What the sync itself decides: whether the map it fetched is of use. What is
// done with the answers to the ranges is the download core's (tests/delta).
// The runs of a patch are asked for together, not one after the other: the
// mirror answers each range late, so that those asked for at once are seen
// in flight together. The test mirror speaks HTTP/1.1: the transport's
// connections to it are the bound.
TEST_F(DeltaSync, KeepsTheRunsOfAPatchInFlightTogether) {
  constexpr std::size_t size = 8 << 20;
  const std::string oldContent = randomBytes(size, 11);
  std::string newContent = oldContent;
  constexpr std::size_t edits = 24;  // far apart: a run each
  for (std::size_t i = 0; i < edits; ++i) newContent = overwritten(newContent, i * (size / edits), 512, 40 + i);
  syncOldThenNew(oldContent, newContent, [&] {
    mirror->setRule(objectPath(newContent),
                    MirrorRule{.delay = std::chrono::milliseconds(200), .rangesOnly = true});
  });
  int peak = 0;
  std::size_t ranged = 0;
  for (const auto& request : mirror->requests(objectPath(newContent))) {
    if (!request.hasHeader("Range")) continue;
    ++ranged;
    peak = std::max(peak, request.inFlight);
  }
  EXPECT_GE(ranged, edits);
  EXPECT_GT(peak, 4) << "the runs went out a few at a time";
  EXPECT_LE(peak, platform::HttpsTransport::maxConnectionsPerHost);
}

TEST_F(DeltaSync, AMapOfNoUseEndsInAWholeDownload) {
  constexpr std::size_t size = 4 << 20;
  const std::size_t editAt = size / 2;
  const std::vector<FallbackRow> rows = {
      {"no map", [](base::ChunkMap) { return std::nullopt; }, false},
      {"a map of the wrong object size",
       [](base::ChunkMap map) {
         map.objectSize += 1;
         map.chunks.back().length += 1;
         return map;
       },
       false},
      {"a map with a wrong chunk digest",
       [&](base::ChunkMap map) {
         std::uint64_t offset = 0;
         for (auto& chunk : map.chunks) {
           if (offset + chunk.length > editAt) {
             chunk.digest.bytes[0] ^= 1;  // the changed chunk, which is fetched
             break;
           }
           offset += chunk.length;
         }
         return map;
       },
       true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FallbackRow& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string oldContent = randomBytes(size, 100 + static_cast<std::uint32_t>(i));
    const std::string newContent = overwritten(oldContent, editAt, 100, 200);
    syncOldThenNew(oldContent, newContent, [&] {
      const fs::path object = objectFile(newContent);
      fs::remove(object.string() + ".chunks");
      if (auto map = row.map(testing::chunkMapOf(object))) testing::writeChunkMap(object, *map);
    });
    const auto requests = mirror->requests(objectPath(newContent));
    EXPECT_EQ(requests.size() > 1, row.asksRanges);
    // A wrong chunk leaves the checked part before it: the rest from there, else the whole.
    EXPECT_EQ(requests.back().hasHeader("Range"), row.asksRanges);
    EXPECT_EQ(wholeRequests(newContent), row.asksRanges ? 0u : 1u);
  }
}

// A mirror that mishandles ranges costs the sync nothing but the rest of the
// file after the part it checked, in the same run.
TEST_F(DeltaSync, AMirrorThatMishandlesRangesEndsWithTheRightFileInTheSameRun) {
  constexpr std::size_t size = 4 << 20;
  struct Row {
    const char* name;
    MirrorRule rule;
  };
  const std::vector<Row> rows = {
      {"a 503 to every Range", {.status = 503, .rangesOnly = true}},
      {"a reset at the start of a range", {.reset = true, .rangesOnly = true}},
      {"a reset in the middle of a range", {.cutAfter = 20000, .reset = true, .rangesOnly = true}},
      {"a range that breaks off", {.cutAfter = 1000, .failFirst = 1}},
      {"a Content-Range elsewhere", {.range = "elsewhere", .rangesOnly = true}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const std::string oldContent = randomBytes(size, 500 + static_cast<std::uint32_t>(i));
    const std::string newContent = overwritten(oldContent, size / 2, 100, 501);
    syncOldThenNew(oldContent, newContent, [&] { mirror->setRule(objectPath(newContent), rows[i].rule); });
    mirror->setRules({});
    expectNoLeftovers();
  }
}

TEST_F(DeltaSync, AServerThatIgnoresRangeCostsOneWholeDownload) {
  constexpr std::size_t size = 4 << 20;
  const std::string oldContent = randomBytes(size, 600);
  const std::string newContent = overwritten(overwritten(oldContent, size / 4, 100, 601), 3 * size / 4, 100, 602);
  syncOldThenNew(oldContent, newContent,
                 [&] { mirror->setRule(objectPath(newContent), MirrorRule{.range = "ignore"}); });
  // The first range's answer is the whole body, read as such: nothing after it.
  const auto requests = mirror->requests(objectPath(newContent));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].hasHeader("Range"));
  EXPECT_EQ(progress.done.load(), static_cast<std::int64_t>(newContent.size()));
}

TEST_F(DeltaSync, AStallInARangeEndsAtTheStallLimitAndTheSameRunCompletes) {
  constexpr std::size_t size = 4 << 20;
  const std::string oldContent = randomBytes(size, 700);
  const std::string newContent = overwritten(oldContent, size / 2, 100, 701);
  sync::MirrorConfig config = testing::testMirrorConfig(mirror->base());
  config.transport.stallLimit = std::chrono::seconds(1);
  MirrorClient stalling(config);
  root.emplace();
  publish(oldContent);
  ASSERT_TRUE(syncClient(stalling, progress, root->path().string(), [](std::string_view) {}).status);
  publish(newContent);
  // Silent after its first bytes for far longer than the limit.
  mirror->setRule(objectPath(newContent),
                  MirrorRule{.cutAfter = 1000, .holdAfterCut = std::chrono::minutes(2), .rangesOnly = true});
  SyncOutcome second = syncClient(stalling, progress, root->path().string(), [](std::string_view) {});
  mirror->setRules({});
  ASSERT_TRUE(second.status) << second.status.error().message;
  EXPECT_TRUE(testing::readFile(root->path() / "QarnMain" / largePath) == newContent);
  expectNoLeftovers();
}

TEST_F(DeltaSync, APartAnEarlierRunLeftIsASourceBesideTheOldFile) {
  constexpr std::size_t size = 4 << 20;
  const std::string oldContent = randomBytes(size, 300);
  const std::string newContent = overwritten(overwritten(oldContent, 0, 100, 301), 3 << 20, 100, 302);
  syncOldThenNew(oldContent, newContent, [&] {
    // What a killed run wrote of the new file: its first MiB, the first edit in it.
    testing::writeFile(root->path() / "QarnMain", "Data/World1/.halvek-" +
                       base::sha256Text(newContent).substr(0, 16) + "-0123456789abcdef",
                       newContent.substr(0, 1 << 20));
  });
  const auto requests = mirror->requests(objectPath(newContent));
  EXPECT_EQ(wholeRequests(newContent), 0u);
  // Only the chunks around the second edit: the first came from the part,
  // all of whose chunks but the last one, cut by its end, are the new file's.
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    const std::string range = request.header("Range");
    ASSERT_TRUE(range.starts_with("bytes=")) << range;
    EXPECT_GE(std::stoull(range.substr(6)), (1u << 20) - base::chunking.maximum) << range;
  }
  EXPECT_LE(testing::bytesAskedFor(requests, newContent.size()), 3u * base::chunking.maximum);
  for (const auto& entry : fs::directory_iterator(root->path() / "QarnMain" / "Data" / "World1")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".halvek-")) << entry.path();
  }
}

// Two mirrors, the first of which is remembered: each fault of the first
// costs the sync a request of the second, in the same run.
TEST_F(DeltaSync, TwoMirrorsOneBreakingLackingOrHoldingAnotherVersionEndInOneRun) {
  constexpr std::size_t size = 4 << 20;
  testing::MirrorProcess second;
  struct Row {
    const char* name;
    MirrorRule atFirst;  // on the new object at the first mirror
    bool otherVersion = false;  // the first holds other bytes under the object's name
  };
  const std::vector<Row> rows = {
      {"it breaks off mid-range", {.cutAfter = 20000, .reset = true, .rangesOnly = true}},
      {"it answers ranges with 503", {.status = 503, .rangesOnly = true}},
      {"it lacks the object and its map (404)", {.status = 404}},
      {"it holds another version", {}, true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string oldContent = randomBytes(size, 800 + static_cast<std::uint32_t>(i));
    const std::string newContent = overwritten(oldContent, size / 2, 100, 801);
    root.emplace();
    publish(oldContent);
    MirrorClient both(testing::testMirrorConfig(mirror->base() + "|" + second.base()));
    ASSERT_TRUE(syncClient(both, progress, root->path().string(), [](std::string_view) {}).status);
    publish(newContent);
    fs::remove_all(second.root() / "client");
    fs::copy(mirror->root() / "client", second.root() / "client", fs::copy_options::recursive);
    if (row.otherVersion) {
      const fs::path object = objectFile(newContent);
      testing::writeFile(object.parent_path(), object.filename().string(), overwritten(newContent, size / 2, 100, 802));
    }
    mirror->setRule(objectPath(newContent), row.atFirst);
    mirror->setRule(objectPath(newContent) + ".chunks", row.atFirst.status == 404 ? row.atFirst : MirrorRule{});
    progress.done = 0;
    SyncOutcome synced = syncClient(both, progress, root->path().string(), [](std::string_view) {});
    mirror->setRules({});
    ASSERT_TRUE(synced.status) << synced.status.error().message;
    EXPECT_TRUE(testing::readFile(root->path() / "QarnMain" / largePath) == newContent);
    EXPECT_FALSE(second.requests(objectPath(newContent)).empty()) << "the second mirror was asked";
    expectNoLeftovers();
  }
}

}  // namespace
}  // namespace halvek::sync

namespace halvek::sync {
namespace {

class DeltaSyncFormatTwo : public DeltaSync {
 protected:
  void SetUp() override {
    DeltaSync::SetUp();
    formatOne = false;
  }
  std::string mapPath(const std::string& content) { return objectPath(content) + ".chunks"; }
};

TEST_F(DeltaSyncFormatTwo, FetchesTheHeadTheFineRecordsOfChangedChunksAndTheFineChunksThatChanged) {
  constexpr std::size_t size = 4 << 20;
  const std::string base = randomBytes(size, 1);
  // The fine chunks around an edit, at most the maximum length each.
  const std::uint64_t aroundEdit = 3 * base::fineChunking.maximum;
  const std::string large = randomBytes(64 << 20, 7);
  std::string scattered = large;
  for (std::size_t i = 1; i <= 5; ++i) scattered = overwritten(scattered, i * (11 << 20), 4096, 30 + i);
  std::string small = randomBytes(300 << 10, 9);  // below the size of format 1 maps
  const std::vector<ChangeRow> rows = {
      {"an edit in the middle", base, overwritten(base, size / 2, 100, 3), aroundEdit},
      {"an edit at the end", base, overwritten(base, size - 100, 100, 4), aroundEdit},
      {"an insertion", base, base.substr(0, size / 3) + randomBytes(10000, 5) + base.substr(size / 3),
       aroundEdit + 10000},
      {"a large insertion", base, base.substr(0, size / 2) + randomBytes(5 << 20, 6) + base.substr(size / 2),
       aroundEdit + (5 << 20)},
      {"a deletion", base, base.substr(0, size / 3) + base.substr(size / 3 + 10000), aroundEdit},
      {"64 MiB with five scattered 4 KiB edits", large, scattered, 5 * (aroundEdit + 4096)},
      {"a file of 300 KiB with an edit", small, overwritten(small, 150000, 100, 10), aroundEdit},
      {"an unrelated file", randomBytes(size, 8), base + "unrelated", std::nullopt},
  };
  for (const ChangeRow& row : rows) {
    SCOPED_TRACE(row.name);
    syncOldThenNew(row.oldContent, row.newContent);
    const auto requests = mirror->requests(objectPath(row.newContent));
    const std::uint64_t asked = testing::bytesAskedFor(requests, row.newContent.size());
    const auto mapRequests = mirror->requests(mapPath(row.newContent));
    const auto mapSize = fs::file_size(objectFile(row.newContent).string() + ".chunks");
    const std::uint64_t mapAsked = testing::bytesAskedFor(mapRequests, mapSize);
    std::printf("%s: %zu bytes, %llu asked for in %zu requests, %llu of the map's %llu in %zu\n", row.name,
                row.newContent.size(), static_cast<unsigned long long>(asked), requests.size(),
                static_cast<unsigned long long>(mapAsked), static_cast<unsigned long long>(mapSize),
                mapRequests.size());
    for (const auto& request : mapRequests) EXPECT_TRUE(request.hasHeader("Range"));
    if (row.askedAtMost) {
      EXPECT_EQ(wholeRequests(row.newContent), 0u);
      EXPECT_GT(asked, 0u);
      EXPECT_LE(asked, *row.askedAtMost);
      // The head and the fine records of the changed coarse chunks: for a
      // small change a small part of the map, never all of it.
      EXPECT_LT(mapAsked, *row.askedAtMost < (1 << 20) ? mapSize / 4 + 1000 : mapSize);
    } else {
      EXPECT_EQ(wholeRequests(row.newContent), 1u);
      EXPECT_EQ(requests.size(), 1u);
    }
  }
}

struct MapRuleRow {
  const char* name;
  std::function<void(const fs::path& map)> change;  // of the map file beside the new object
  std::optional<MirrorRule> mapRule;
  bool fromChunks;  // whether the new file is still made from the old one's chunks, without a whole request
};

TEST_F(DeltaSyncFormatTwo, AMapServedWholeStillServesAndABadOneEndsInAFullDownload) {
  constexpr std::size_t size = 4 << 20;
  auto flipFineRecords = [](const fs::path& map) {
    // Every fine digest's first byte: whatever is fetched is refused.
    std::string bytes = testing::readFile(map);
    const std::uint32_t count = static_cast<std::uint8_t>(bytes[84]) | static_cast<std::uint8_t>(bytes[85]) << 8 |
                                static_cast<std::uint8_t>(bytes[86]) << 16;
    const std::uint32_t fine = static_cast<std::uint8_t>(bytes[88]) | static_cast<std::uint8_t>(bytes[89]) << 8 |
                               static_cast<std::uint8_t>(bytes[90]) << 16;
    const std::size_t head = base::twoLevelHeaderSize + (base::coarseRecordFixed + base::digestBytesFor(count)) * count;
    const std::size_t record = base::fineRecordFixed + base::digestBytesFor(fine);
    for (std::size_t at = head + base::fineRecordFixed; at < bytes.size(); at += record) bytes[at] ^= 1;
    testing::writeFile(map.parent_path(), map.filename().string(), bytes);
  };
  const std::vector<MapRuleRow> rows = {
      {"a mirror that sends the whole map", {}, MirrorRule{.range = "ignore"}, true},
      {"a map of another object", [](const fs::path& map) {
         std::string bytes = testing::readFile(map);
         bytes[60] ^= 1;
         testing::writeFile(map.parent_path(), map.filename().string(), bytes);
       }, std::nullopt, false},
      {"a map cut short", [](const fs::path& map) { fs::resize_file(map, 50); }, std::nullopt, false},
      {"wrong fine digests", flipFineRecords, std::nullopt, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MapRuleRow& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string oldContent = randomBytes(size, 500 + static_cast<std::uint32_t>(i));
    const std::string newContent = overwritten(oldContent, size / 2, 100, 600);
    syncOldThenNew(oldContent, newContent, [&] {
      if (row.change) row.change(objectFile(newContent).string() + ".chunks");
      if (row.mapRule) mirror->setRule(mapPath(newContent), *row.mapRule);
    });
    mirror->setRules({});
    const std::uint64_t asked = testing::bytesAskedFor(mirror->requests(objectPath(newContent)), size);
    if (row.fromChunks) {
      EXPECT_EQ(wholeRequests(newContent), 0u);
      EXPECT_LE(asked, 3 * base::fineChunking.maximum);
    } else {
      // All of it fetched, by a whole request or the rest after a checked prefix.
      EXPECT_GT(asked, size / 4);
    }
  }
}

}  // namespace
}  // namespace halvek::sync
