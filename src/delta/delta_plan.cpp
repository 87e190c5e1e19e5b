#include "delta/delta_plan.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_map>
#include <utility>

#include "delta/hashing_writer.h"
#include "delta/local_chunk.h"
#include "platform/files.h"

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

std::vector<std::vector<base::ChunkRecord>> cutSources(const std::vector<std::string>& sources) {
  std::vector<std::vector<base::ChunkRecord>> cut(sources.size());
  for (std::size_t source = 0; source < sources.size(); ++source) {
    auto in = platform::InputFile::open(sources[source]);
    if (!in) continue;  // gone or unreadable: nothing from it
    if (auto records = base::chunkRecords(*in)) cut[source] = std::move(*records);
  }
  return cut;
}

// Local chunks gathered into blocks of about blockSize, each written whole;
// what the plan copies is read again where chunking found it.
class BlockCopier {
 public:
  BlockCopier(const std::vector<std::string>& sources, HashingWriter& writer)
      : paths_(sources), opened_(sources.size()), writer_(writer) {
    block_.reserve(blockSize + base::chunking.maximum);
  }

  // A source that changed since it was cut is the whole check's to find; one
  // that shrank or went stops the write here.
  Result<void> copy(std::size_t source, std::uint64_t offset, std::uint64_t length) {
    auto& file = opened_[source];
    if (!file) {
      auto opened = platform::PositionalFile::open(paths_[source]);
      if (!opened) return fail(opened.error());
      file.emplace(std::move(*opened));
    }
    while (length > 0) {
      const std::size_t at = block_.size();
      const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(length, blockSize - at));
      block_.resize(at + part);
      std::size_t have = 0;
      while (have < part) {
        auto n = file->readAt(offset + have, std::span(block_).subspan(at + have, part - have));
        if (!n) return fail(n.error());
        if (*n == 0) return fail(paths_[source] + ": shorter than when it was cut");
        have += *n;
      }
      offset += part;
      length -= part;
      if (block_.size() >= blockSize) {
        if (auto flushed = flush(); !flushed) return flushed;
      }
    }
    return {};
  }

  // A fetched run, after the blocks before it.
  Result<void> put(std::vector<std::uint8_t> bytes) {
    if (auto flushed = flush(); !flushed) return flushed;
    auto free = writer_.put(std::move(bytes), HashingWriter::Origin::wire);
    if (!free) return fail(free.error());
    if (free->capacity() > block_.capacity()) std::swap(block_, *free);  // the larger buffer for the blocks
    return {};
  }

  Result<void> flush() {
    if (block_.empty()) return {};
    auto free = writer_.put(std::move(block_), HashingWriter::Origin::disk);
    if (!free) return fail(free.error());
    block_ = std::move(*free);
    return {};
  }

 private:
  const std::vector<std::string>& paths_;
  std::vector<std::optional<platform::PositionalFile>> opened_;
  HashingWriter& writer_;
  std::vector<std::uint8_t> block_;
};

}  // namespace

std::optional<DeltaPlan> DeltaPlan::make(const base::ChunkMap& map, std::vector<std::string> sources) {
  if (map.objectSize < base::chunkMapFrom || sources.empty()) return std::nullopt;
  auto plan = make(map, cutSources(sources));
  if (plan) plan->sources_ = std::move(sources);
  return plan;
}

std::optional<DeltaPlan> DeltaPlan::make(const base::ChunkMap& map,
                                         const std::vector<std::vector<base::ChunkRecord>>& sourceChunks) {
  if (map.objectSize < base::chunkMapFrom) return std::nullopt;
  // Every chunk of the sources by its digest, the first place it is found.
  std::unordered_map<base::Digest, LocalChunk, DigestHash> local;
  for (std::size_t source = 0; source < sourceChunks.size(); ++source) {
    std::uint64_t offset = 0;
    for (const base::ChunkRecord& record : sourceChunks[source]) {
      local.try_emplace(record.digest, LocalChunk{source, offset, record.length});
      offset += record.length;
    }
  }

  PlanBuilder plan(map.objectSize, {});
  for (const base::ChunkRecord& chunk : map.chunks) {
    if (auto it = local.find(chunk.digest); it != local.end() && it->second.length == chunk.length) {
      plan.copy(it->second.source, it->second.offset, chunk.length);
    } else {
      plan.fetch(chunk, chunk.digest.bytes.size());
    }
  }
  return std::move(plan).finish();
}

PlanBuilder::PlanBuilder(std::uint64_t objectSize, std::vector<std::string> sources) {
  plan_.objectSize_ = objectSize;
  plan_.sources_ = std::move(sources);
}

void PlanBuilder::copy(std::size_t source, std::uint64_t offset, std::uint64_t length) {
  DeltaPlan::Step* last = plan_.steps_.empty() ? nullptr : &plan_.steps_.back();
  if (last && !last->run && last->source == source && last->sourceOffset + last->length == offset) {
    last->length += length;
  } else {
    plan_.steps_.push_back({.source = source, .sourceOffset = offset, .length = length});
  }
  plan_.localBytes_ += length;
  offset_ += length;
}

void PlanBuilder::fetch(const base::ChunkRecord& chunk, std::size_t digestBytes) {
  DeltaPlan::Step* last = plan_.steps_.empty() ? nullptr : &plan_.steps_.back();
  if (last && last->run && last->length + chunk.length <= rangeSize &&
      plan_.runs_[*last->run].digestBytes == digestBytes) {
    plan_.runs_[*last->run].chunks.push_back(chunk);
    last->length += chunk.length;
  } else {
    plan_.runs_.push_back({offset_, {chunk}, digestBytes});
    plan_.steps_.push_back({.length = chunk.length, .run = plan_.runs_.size() - 1});
  }
  offset_ += chunk.length;
}

std::optional<DeltaPlan> PlanBuilder::finish() && {
  if (plan_.localBytes_ == 0) return std::nullopt;
  return std::move(plan_);
}

DeltaOutcome DeltaPlan::write(RangeSource& ranges, base::ProgressSink& progress, PartialFile& into) const {
  RangeWindow window(ranges, runs_, objectSize_);
  HashingWriter writer(into, progress);
  BlockCopier copier(sources_, writer);
  auto stop = [](Error why) { return DeltaOutcome{.stopped = std::move(why)}; };
  for (const Step& step : steps_) {
    if (!step.run) {
      if (auto copied = copier.copy(step.source, step.sourceOffset, step.length); !copied) {
        // What came before is written first: the prefix stays.
        if (auto flushed = copier.flush(); !flushed) return stop(flushed.error());
        return stop(copied.error());
      }
      continue;
    }
    FetchedRun fetched = window.next();
    if (!fetched.fetched()) {
      if (auto flushed = copier.flush(); !flushed) return stop(flushed.error());
      return {std::move(fetched.problem), std::move(fetched.whole)};
    }
    if (auto put = copier.put(std::move(fetched.bytes)); !put) return stop(put.error());
  }
  if (auto flushed = copier.flush(); !flushed) return stop(flushed.error());
  return {};
}

}  // namespace halvek::delta
