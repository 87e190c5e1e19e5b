#include "delta/delta_plan.h"

#include <cstring>
#include <deque>
#include <future>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "delta/hashing_writer.h"

namespace halvek::delta {
namespace {

// A coalesced run of missing chunks is asked for in ranges of about this size
// (whole chunks), a few at once: several connections of the pool busy, and a
// bounded amount in memory while the earlier ones are written.
constexpr std::uint64_t rangeSize = 2 << 20;
constexpr std::size_t rangesInFlight = 4;
// Local chunks are copied in blocks of about this size: few writes, a hash of
// one block on a helper thread while the next is read, and buffers that the
// allocator keeps and hands out again (with 4 MiB each one came as new pages,
// and the copy took half again as long).
constexpr std::size_t blockSize = 1 << 20;

// Digests are uniform: their first bytes are as good a hash as any.
struct DigestHash {
  std::size_t operator()(const base::Digest& digest) const noexcept {
    std::size_t hash = 0;
    std::memcpy(&hash, digest.bytes.data(), sizeof hash);
    return hash;
  }
};

struct LocalChunk {
  std::size_t source = 0;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

// Every chunk of the sources by its digest, the first place it is found.
std::unordered_map<base::Digest, LocalChunk, DigestHash> chunkSources(const std::vector<std::string>& sources) {
  std::unordered_map<base::Digest, LocalChunk, DigestHash> found;
  for (std::size_t source = 0; source < sources.size(); ++source) {
    auto in = platform::InputFile::open(sources[source]);
    if (!in) continue;  // gone or unreadable: nothing from it
    auto records = base::chunkRecords(*in);
    if (!records) continue;
    std::uint64_t offset = 0;
    for (const base::ChunkRecord& record : *records) {
      found.try_emplace(record.digest, LocalChunk{source, offset, record.length});
      offset += record.length;
    }
  }
  return found;
}

// What came for one range: its bytes, each chunk checked, or why not.
struct Fetched {
  DeltaOutcome::Kind kind = DeltaOutcome::Kind::written;
  std::optional<Error> error;
  std::vector<std::uint8_t> bytes;
};

Fetched refusedRange() { return {DeltaOutcome::Kind::refused, std::nullopt, {}}; }

}  // namespace

std::optional<DeltaPlan> DeltaPlan::make(const base::ChunkMap& map, std::vector<std::string> sources) {
  const std::uint64_t size = map.objectSize;
  if (size < base::chunkMapFrom || sources.empty()) return std::nullopt;
  const auto local = chunkSources(sources);

  DeltaPlan plan;
  plan.objectSize_ = size;
  plan.sources_ = std::move(sources);
  plan.pieces_.reserve(map.chunks.size());
  std::uint64_t offset = 0;
  for (const base::ChunkRecord& chunk : map.chunks) {
    Piece piece{.offset = offset, .length = chunk.length, .digest = chunk.digest};
    if (auto it = local.find(chunk.digest); it != local.end() && it->second.length == chunk.length) {
      piece.source = it->second.source;
      piece.sourceOffset = it->second.offset;
      plan.localBytes_ += chunk.length;
    }
    plan.pieces_.push_back(piece);
    offset += chunk.length;
  }
  if (plan.localBytes_ == 0) return std::nullopt;  // nothing to reuse: one whole request is cheaper
  return plan;
}

namespace {

// A run of chunks to fetch: pieces [firstPiece, endPiece), bytes first to last.
struct Run {
  std::size_t firstPiece = 0;
  std::size_t endPiece = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The "bytes A-B/size" a server answers to the run's range, exactly.
std::string expectedContentRange(const Run& run, std::uint64_t objectSize) {
  return "bytes " + std::to_string(run.first) + "-" + std::to_string(run.last) + "/" + std::to_string(objectSize);
}

}  // namespace

DeltaOutcome DeltaPlan::write(RangeSource& ranges, base::ProgressSink& progress, DeltaTarget& target) const {
  // The missing chunks, coalesced into runs of at most about rangeSize.
  std::vector<Run> runs;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& piece = pieces_[i];
    if (piece.source != noSource) continue;
    const std::uint64_t end = piece.offset + piece.length;
    if (!runs.empty() && runs.back().endPiece == i && end - runs.back().first <= rangeSize) {
      runs.back().endPiece = i + 1;
      runs.back().last = end - 1;
    } else {
      runs.push_back({i, i + 1, piece.offset, end - 1});
    }
  }

  const std::uint64_t objectSize = objectSize_;
  const Piece* pieces = pieces_.data();
  auto fetch = [&ranges, objectSize, pieces](Run run) -> Fetched {
    auto answer = ranges.fetchRange(run.first, run.last);
    if (!answer) return {DeltaOutcome::Kind::failed, answer.error(), {}};
    // A decoded answer's Content-Range would count encoded bytes.
    if (answer->status != 206 || answer->contentDecoded ||
        answer->contentRange != expectedContentRange(run, objectSize)) {
      return refusedRange();
    }
    const auto length = static_cast<std::size_t>(run.last + 1 - run.first);
    Fetched fetched;
    fetched.bytes.resize(length + 1);  // one more byte shows an over-long body
    std::size_t have = 0;
    for (;;) {
      auto n = answer->body->read(std::span(fetched.bytes).subspan(have));
      if (!n) return {DeltaOutcome::Kind::failed, n.error(), {}};
      if (*n == 0) break;
      have += *n;
      if (have > length) return refusedRange();
    }
    if (have != length) return refusedRange();
    fetched.bytes.resize(length);
    for (std::size_t i = run.firstPiece; i < run.endPiece; ++i) {
      const Piece& piece = pieces[i];
      const auto at = static_cast<std::size_t>(piece.offset - run.first);
      if (base::sha256Of(std::span(fetched.bytes).subspan(at, piece.length)) != piece.digest) return refusedRange();
    }
    return fetched;
  };

  std::deque<std::future<Fetched>> window;  // runs asked for, oldest first; waited for when it goes
  std::size_t launched = 0;
  auto topUp = [&] {
    while (launched < runs.size() && window.size() < rangesInFlight) {
      const Run run = runs[launched++];
      try {
        window.push_back(std::async(std::launch::async, fetch, run));
      } catch (const std::system_error&) {
        window.push_back(std::async(std::launch::deferred, fetch, run));  // no thread: asked when written
      }
    }
  };
  auto writeFailed = [](Error error) { return DeltaOutcome{DeltaOutcome::Kind::failed, std::move(error), false}; };

  HashingWriter writer(target, progress);
  // Local chunks gathered into blocks of about blockSize, each written whole.
  std::vector<std::uint8_t> block;
  block.reserve(blockSize + base::chunking.maximum);
  auto flush = [&]() -> Result<void> {
    if (block.empty()) return {};
    auto free = writer.put(std::move(block));
    if (!free) return fail(free.error());
    block = std::move(*free);
    return {};
  };

  std::vector<std::optional<platform::PositionalFile>> opened(sources_.size());
  topUp();
  std::size_t nextRun = 0;
  for (std::size_t i = 0; i < pieces_.size();) {
    const Piece& piece = pieces_[i];
    if (piece.source == noSource) {
      // What came before is written first: a failed range keeps it.
      if (auto flushed = flush(); !flushed) return writeFailed(flushed.error());
      Fetched fetched = window.front().get();
      window.pop_front();
      topUp();
      if (fetched.kind == DeltaOutcome::Kind::refused) return {DeltaOutcome::Kind::refused, std::nullopt, false};
      if (fetched.kind == DeltaOutcome::Kind::failed) {
        return {DeltaOutcome::Kind::failed, std::move(fetched.error), true};
      }
      auto free = writer.put(std::move(fetched.bytes));
      if (!free) return writeFailed(free.error());
      if (free->capacity() > block.capacity()) std::swap(block, *free);  // the larger buffer for the blocks
      i = runs[nextRun++].endPiece;
      continue;
    }
    // A local chunk, read again where chunking found it; a source that changed
    // since is the whole check's to find, one that shrank or went is refused here.
    auto& source = opened[piece.source];
    if (!source) {
      auto file = platform::PositionalFile::open(sources_[piece.source]);
      if (!file) return {DeltaOutcome::Kind::refused, std::nullopt, false};
      source.emplace(std::move(*file));
    }
    const std::size_t at = block.size();
    block.resize(at + piece.length);
    std::size_t have = 0;
    while (have < piece.length) {
      auto n = source->readAt(piece.sourceOffset + have, std::span(block).subspan(at + have, piece.length - have));
      if (!n || *n == 0) return {DeltaOutcome::Kind::refused, std::nullopt, false};
      have += *n;
    }
    if (block.size() >= blockSize) {
      if (auto flushed = flush(); !flushed) return writeFailed(flushed.error());
    }
    ++i;
  }
  if (auto flushed = flush(); !flushed) return writeFailed(flushed.error());
  return {};
}

}  // namespace halvek::delta
