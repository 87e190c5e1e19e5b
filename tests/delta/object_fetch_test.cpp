// The download core against a fake range source: one table of what a server
// answers to a closed range, each mapped to the request that follows, the part
// kept and the file made; then the last request's own failures, which alone
// fail the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_ranges.h"
#include "base/chunk_map.h"
#include "base/digest.h"
#include "base/progress_sink.h"
#include "delta/object_fetch.h"
#include "support/chunk_maps.h"
#include "support/launcher_process.h"
#include "support/publishing.h"

namespace halvek::delta {
namespace {

namespace fs = std::filesystem;

// What a server does with a request.
enum class Answer {
  right,       // as asked: 206 of the range, 200 of the whole
  whole,       // 200 with the whole object, whatever was asked
  elsewhere,   // a 206 whose Content-Range and body start one byte later
  tooLong,     // the right header and one byte more
  tooShort,    // the right header and one byte less
  wrongChunk,  // the right header and length, one byte changed
  encoded,     // the right bytes, content-encoded
  breakMid,    // the right header, then the body breaks off half way
  stall,       // the right header, then no byte until the transport gives up
  status503,   // refused, as the mirrors' failover reports a 5xx
  status404,   // refused: this server lacks the object
  otherVersion,  // the right header and length, another content
};

class Body final : public platform::HttpBody {
 public:
  Body(std::string bytes, std::optional<std::size_t> breakAt) : bytes_(std::move(bytes)), breakAt_(breakAt) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (breakAt_ && at_ >= *breakAt_) return fail("Transferred a partial file");
    std::size_t end = std::min(bytes_.size(), breakAt_.value_or(bytes_.size()));
    const std::size_t n = std::min(buffer.size(), end - at_);
    std::copy_n(bytes_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::optional<std::size_t> breakAt_;
  std::size_t at_ = 0;
};

struct Asked {
  ByteRange range;
  int server = 0;
};

// Servers holding the object, each answering closed ranges, open-ended ranges
// and whole requests as its row says; the source's own failover as the
// mirrors' is: from the server last used, each asked once per piece.
class FakeServers final : public RangeSource {
 public:
  struct Server {
    Answer closed = Answer::right;
    Answer open = Answer::right;  // a Range from an offset, or the whole
  };
  FakeServers(std::string object, std::vector<Server> servers, std::optional<base::ChunkMap> map)
      : object_(std::move(object)), servers_(std::move(servers)), map_(std::move(map)) {}

  Result<RangeAnswer> fetch(ByteRange range, ServerTries& tries) override {
    std::lock_guard lock(mutex_);
    const int n = static_cast<int>(servers_.size());
    for (int i = 0; i < n; ++i) {
      const int server = (remembered_ + i) % n;
      if (tries.asked(server)) continue;
      tries.mark(server);
      asked_.push_back({range, server});
      const Answer how = range.last ? servers_[static_cast<std::size_t>(server)].closed
                                    : servers_[static_cast<std::size_t>(server)].open;
      if (how == Answer::status503 || how == Answer::status404) continue;
      return answer(range, how, server);
    }
    return fail(ErrorKind::refused, "Сервер обновлений ответил 503");
  }
  void used(const RangeAnswer& answer) override {
    std::lock_guard lock(mutex_);
    remembered_ = answer.server;
  }
  std::optional<base::ChunkMap> chunkMap() override { return map_; }

  std::vector<Asked> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  RangeAnswer answer(ByteRange range, Answer how, int server) const {
    const std::uint64_t size = object_.size();
    std::uint64_t first = range.first;
    std::uint64_t last = range.last.value_or(size - 1);
    RangeAnswer out{.status = range.whole() ? 200 : 206, .server = server};
    if (how == Answer::whole) {
      out.status = 200;
      first = 0;
      last = size - 1;
    }
    if (how == Answer::elsewhere) first += 1;
    std::string bytes = object_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last + 1 - first));
    if (out.status == 206) out.contentRange = base::contentRangeOf(first, last, size);
    if (how == Answer::tooLong) bytes += "x";
    if (how == Answer::tooShort) bytes.pop_back();
    if (how == Answer::wrongChunk || how == Answer::otherVersion) bytes[bytes.size() / 2] ^= 1;
    out.contentDecoded = how == Answer::encoded;
    std::optional<std::size_t> breakAt;
    if (how == Answer::breakMid) breakAt = bytes.size() / 2;
    if (how == Answer::stall) breakAt = 0;
    out.contentLength = bytes.size();
    out.body = std::make_unique<Body>(std::move(bytes), breakAt);
    return out;
  }

  const std::string object_;
  const std::vector<Server> servers_;
  const std::optional<base::ChunkMap> map_;
  std::mutex mutex_;
  int remembered_ = 0;
  std::vector<Asked> asked_;
};

class CountingProgress final : public base::ProgressSink {
 public:
  void setPhase(std::string) override {}
  void beginTransfer(std::string, std::int64_t, std::int64_t) override {}
  void setFileCounts(std::int64_t, std::int64_t) override {}
  void setFilesDone(std::int64_t) override {}
  void addBytes(std::int64_t n) override { done += n; }
  void resetProgress() override {}
  void finishProgress() override {}
  std::atomic<std::int64_t> done{0};
};

constexpr std::size_t objectSize = 4 << 20;

class ObjectFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    object = testing::randomBytes(objectSize, 1);
    std::string old = object;
    // Two changed places: two runs to fetch, the first at about 1 MiB.
    for (std::size_t at : {std::size_t{1} << 20, std::size_t{3} << 20}) {
      old.replace(at, 100, testing::randomBytes(100, static_cast<std::uint32_t>(at)));
    }
    testing::writeFile(folder.path(), "old", old);
    testing::writeFile(folder.path(), "new", object);
    map = testing::chunkMapOf(folder.path() / "new");
    fs::remove(folder.path() / "new");
    std::uint64_t offset = 0;
    for (const auto& chunk : map.chunks) {
      if (offset + chunk.length > (1u << 20)) break;
      offset += chunk.length;
    }
    firstRun = offset;
  }

  WantedObject wanted() const {
    return {base::sha256Text(object), objectSize, objectSize, "damaged", "too large"};
  }

  Result<platform::TemporaryFile> run(FakeServers& servers, bool withOld = true) {
    const NewTemporary newTemporary = [&] { return platform::TemporaryFile::createHeld(folder.path().string(), ".part-"); };
    LocalSources local;
    if (withOld) local.chunkSources.push_back((folder.path() / "old").string());
    progress.done = 0;
    return fetchObject(wanted(), std::move(local), servers, newTemporary, progress);
  }

  // What a failed run left for the next: the part's bytes, if any.
  std::optional<std::string> kept() const {
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      if (entry.path().filename().string().starts_with(".part-")) return testing::readFile(entry.path());
    }
    return std::nullopt;
  }

  testing::TemporaryFolder folder;
  std::string object;
  base::ChunkMap map;
  std::uint64_t firstRun = 0;  // where the first fetched run begins
  CountingProgress progress;
};

struct RangeRow {
  const char* name;
  Answer answer;
};

const RangeRow rangeRows[] = {
    {"206 as asked", Answer::right},
    {"200 to a range", Answer::whole},
    {"a Content-Range elsewhere", Answer::elsewhere},
    {"one byte too long", Answer::tooLong},
    {"one byte too short", Answer::tooShort},
    {"a wrong chunk", Answer::wrongChunk},
    {"content-encoded", Answer::encoded},
    {"a break mid-body", Answer::breakMid},
    {"a stall", Answer::stall},
    {"a 503", Answer::status503},
};

TEST_F(ObjectFetch, AnythingWrongWithARangeEndsTheSameRunWithTheRestFromWhereTheCheckedPartEnds) {
  for (const RangeRow& row : rangeRows) {
    SCOPED_TRACE(row.name);
    FakeServers servers(object, {{.closed = row.answer}}, map);
    auto made = run(servers);
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(made->close());
    EXPECT_TRUE(testing::readFile(made->path()) == object) << "the file is wrong";
    const auto asked = servers.asked();
    ASSERT_GE(asked.size(), 1u);
    EXPECT_EQ(asked[0].range.first, firstRun);
    EXPECT_TRUE(asked[0].range.last.has_value());
    if (row.answer == Answer::right) {
      // Only the two changed places, never the rest.
      EXPECT_TRUE(std::ranges::all_of(asked, [](const Asked& a) { return a.range.last.has_value(); }));
    } else if (row.answer == Answer::whole) {
      EXPECT_EQ(asked.size(), 1u) << "a 200 is the whole body, read once";
      EXPECT_EQ(progress.done.load(), static_cast<std::int64_t>(objectSize));
    } else {
      // The checked part ends where the first run began: the rest from there.
      ASSERT_EQ(asked.size(), 2u);
      EXPECT_EQ(asked[1].range.first, firstRun);
      EXPECT_FALSE(asked[1].range.last.has_value());
      EXPECT_EQ(progress.done.load(), static_cast<std::int64_t>(objectSize));
    }
  }
}

TEST_F(ObjectFetch, ARangeWrongAtOneServerIsAskedOfTheNextWhichIsUsedFromThenOn) {
  for (const RangeRow& row : rangeRows) {
    if (row.answer == Answer::right || row.answer == Answer::whole) continue;
    SCOPED_TRACE(row.name);
    FakeServers servers(object, {{.closed = row.answer}, {}}, map);
    auto made = run(servers);
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(made->close());
    EXPECT_TRUE(testing::readFile(made->path()) == object);
    const auto asked = servers.asked();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].server, 0);
    EXPECT_EQ(asked[1].server, 1);
    EXPECT_EQ(asked[1].range.first, asked[0].range.first);
    EXPECT_EQ(asked[1].range.last, asked[0].range.last);
    EXPECT_EQ(asked[2].server, 1) << "the second run at the server that answered";
    EXPECT_TRUE(asked[2].range.last.has_value());
  }
}

TEST_F(ObjectFetch, OnlyTheLastRequestFailsTheFileAndTheKeepRuleDecidesWhatStays) {
  struct Row {
    const char* name;
    Answer open;
    bool keeps;  // a part beyond the first run's start stays for the next run
  };
  const Row rows[] = {
      {"it breaks off: what came stays", Answer::breakMid, true},
      {"it stalls: the checked part stays", Answer::stall, true},
      {"refused: the checked part stays", Answer::status404, true},
      {"another content: nothing stays", Answer::otherVersion, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeServers servers(object, {{.closed = Answer::status503, .open = row.open}}, map);
    auto made = run(servers);
    ASSERT_FALSE(made);
    const auto part = kept();
    EXPECT_EQ(part.has_value(), row.keeps);
    if (part) {
      EXPECT_GE(part->size(), firstRun);
      EXPECT_TRUE(object.starts_with(*part)) << "only checked bytes, in order";
    }
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      if (entry.path().filename().string().starts_with(".part-")) fs::remove(entry.path());
    }
  }
}

TEST_F(ObjectFetch, AWholeBodyThatBreaksOffOrIsWrongIsContinuedOrAskedAgainAtTheNextServer) {
  struct Row {
    const char* name;
    Answer atFirst;
    std::optional<std::uint64_t> secondFrom;  // the second server's request: from here
  };
  const Row rows[] = {
      {"broken off half way: the rest from there", Answer::breakMid, objectSize / 2},
      {"a 404: this server lacks it", Answer::status404, 0},
      {"another version under the name: its digest fails", Answer::otherVersion, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeServers servers(object, {{.open = row.atFirst}, {}}, std::nullopt);
    auto made = run(servers, false);
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(made->close());
    EXPECT_TRUE(testing::readFile(made->path()) == object);
    const auto asked = servers.asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].range.whole());
    EXPECT_EQ(asked[1].server, 1);
    EXPECT_EQ(asked[1].range.first, *row.secondFrom);
  }
}

}  // namespace
}  // namespace halvek::delta
