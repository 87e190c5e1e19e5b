#include "delta/delta_plan.h"

#include <cstring>
#include <unordered_map>
#include <utility>

#include "delta/hashing_writer.h"
#include "delta/range_window.h"

namespace halvek::delta {
namespace {

// Neighbouring missing chunks are asked for in ranges of about this size
// (whole chunks): few requests, and a bounded amount in memory while the
// earlier ones are written.
constexpr std::uint64_t rangeSize = 2 << 20;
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

DeltaOutcome DeltaPlan::write(RangeSource& ranges, base::ProgressSink& progress, DeltaTarget& target) const {
  // The missing chunks, coalesced into runs of at most about rangeSize, and
  // the piece after each run.
  std::vector<RangeRun> runs;
  std::vector<std::size_t> runEnds;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& piece = pieces_[i];
    if (piece.source != noSource) continue;
    const base::ChunkRecord chunk{piece.length, piece.digest};
    if (!runs.empty() && runEnds.back() == i && piece.offset + piece.length - runs.back().first <= rangeSize) {
      runs.back().chunks.push_back(chunk);
      runEnds.back() = i + 1;
    } else {
      runs.push_back({piece.offset, {chunk}});
      runEnds.push_back(i + 1);
    }
  }
  RangeWindow window(ranges, std::move(runs), objectSize_);
  auto writeFailed = [](Error error) { return DeltaOutcome{DeltaOutcome::Kind::failed, std::move(error), false}; };

  HashingWriter writer(target, progress);
  // Local chunks gathered into blocks of about blockSize, each written whole.
  std::vector<std::uint8_t> block;
  block.reserve(blockSize + base::chunking.maximum);
  auto flush = [&]() -> Result<void> {
    if (block.empty()) return {};
    auto free = writer.put(std::move(block), HashingWriter::Origin::disk);
    if (!free) return fail(free.error());
    block = std::move(*free);
    return {};
  };

  std::vector<std::optional<platform::PositionalFile>> opened(sources_.size());
  std::size_t nextRun = 0;
  for (std::size_t i = 0; i < pieces_.size();) {
    const Piece& piece = pieces_[i];
    if (piece.source == noSource) {
      // What came before is written first: a failed range keeps it.
      if (auto flushed = flush(); !flushed) return writeFailed(flushed.error());
      FetchedRun fetched = window.next();
      if (fetched.status == FetchedRun::Status::refused) return {DeltaOutcome::Kind::refused, std::nullopt, false};
      if (fetched.status == FetchedRun::Status::failed) {
        return {DeltaOutcome::Kind::failed, std::move(fetched.error), true};
      }
      auto free = writer.put(std::move(fetched.bytes), HashingWriter::Origin::wire);
      if (!free) return writeFailed(free.error());
      if (free->capacity() > block.capacity()) std::swap(block, *free);  // the larger buffer for the blocks
      i = runEnds[nextRun++];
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
