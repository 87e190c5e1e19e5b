/*
 * Turns a two-level chunk map and some local files into a delta plan. The map's coarse digests are
 * indexed first; the local files are then cut and matched against that index, and the fine chunks
 * of unmatched coarse chunks are kept as candidates. Planning walks the map twice: once to list
 * the coarse chunks not found, whose fine records are asked for in one call, and once to emit
 * copies and fetches in the object's order. The second walk pairs records with chunks by position,
 * so the answer must keep the order asked.
 */
#include "delta/fine_reuse.h"

#include <cstring>
#include <unordered_map>

#include "platform/files.h"
#include "delta/local_chunk.h"

namespace halvek::delta {
namespace {

// Local fine chunks kept at most, about 8 MiB of them: a local file of other
// content altogether would otherwise keep every one.
constexpr std::size_t mostFineCandidates = std::size_t{1} << 18;

// The object's coarse chunks by truncated digest, and where each was found.
struct WantedCoarse {
  std::uint32_t length = 0;
  std::optional<LocalChunk> found;
};

class LocalCut {
 public:
  explicit LocalCut(const base::TwoLevelMap& map)
      : coarseBytes_(map.coarseDigestBytes()), fineBytes_(map.fineDigestBytes()) {
    wanted_.reserve(map.coarse.size());
    // A digest repeated in the map keeps a single entry, so each repeat is copied from the same
    // local place.
    for (const auto& chunk : map.coarse) wanted_.try_emplace(chunk.digest, WantedCoarse{chunk.length, {}});
  }

  void cut(const std::vector<std::string>& sources) {
    for (std::size_t source = 0; source < sources.size(); ++source) {
      auto in = platform::InputFile::open(sources[source]);
      if (!in) continue;  // gone or unreadable: nothing from it
      // A read that fails part way keeps what was cut before it.
      (void)base::cutTwoLevels(*in, [&](const base::CutCoarse& coarse) { take(source, coarse); });
    }
  }

  const WantedCoarse* coarse(const base::Digest& digest) const {
    auto it = wanted_.find(digest);
    return it == wanted_.end() ? nullptr : &it->second;
  }
  const LocalChunk* fine(const base::FineChunk& chunk) const {
    auto it = fine_.find(chunk.digest);
    return it == fine_.end() || it->second.length != chunk.length ? nullptr : &it->second;
  }
  bool anyFine() const { return !fine_.empty(); }

 private:
  void take(std::size_t source, const base::CutCoarse& coarse) {
    // The map's digests are truncated, so the local one is cut to the same length before the
    // lookup.
    auto it = wanted_.find(base::truncatedTo(coarse.digest, coarseBytes_));
    if (it != wanted_.end() && it->second.length == coarse.length) {
      if (!it->second.found) it->second.found = LocalChunk{source, coarse.offset, coarse.length};
      return;
    }
    // Fine chunks lie end to end in their coarse chunk: at offset 1000 with lengths 300 and 200
    // they are placed at 1000 and 1300.
    std::uint64_t offset = coarse.offset;
    for (const auto& fine : coarse.fine) {
      // Reaching the cap stops only new fine candidates; coarse matches of later chunks are still
      // recorded above.
      if (fine_.size() >= mostFineCandidates) return;
      fine_.try_emplace(base::truncatedTo(fine.digest, fineBytes_), LocalChunk{source, offset, fine.length});
      offset += fine.length;
    }
  }

  std::size_t coarseBytes_, fineBytes_;
  std::unordered_map<base::Digest, WantedCoarse, DigestHash> wanted_;
  std::unordered_map<base::Digest, LocalChunk, DigestHash> fine_;
};

}  // namespace

std::optional<DeltaPlan> planFineReuse(const base::TwoLevelMap& map, const FineRecordsOf& fineRecordsOf,
                                       std::vector<std::string> sources) {
  if (map.objectSize < base::twoLevelMapFrom || sources.empty()) return std::nullopt;
  LocalCut local(map);
  local.cut(sources);

  std::vector<std::size_t> missing;
  bool anyCoarse = false;
  for (std::size_t i = 0; i < map.coarse.size(); ++i) {
    // Not null here, since the constructor entered each coarse digest of the map.
    if (local.coarse(map.coarse[i].digest)->found) {
      anyCoarse = true;
    } else {
      missing.push_back(i);
    }
  }
  if (!anyCoarse && !local.anyFine()) return std::nullopt;
  // Without fine chunks to copy their records would be fetched for nothing.
  auto fine = local.anyFine() ? fineRecordsOf(missing)
                              : std::vector<std::optional<std::vector<base::FineChunk>>>(missing.size());

  const std::size_t fineBytes = map.fineDigestBytes();
  PlanBuilder plan(map.objectSize, std::move(sources));
  std::size_t next = 0;  // in missing
  for (std::size_t i = 0; i < map.coarse.size(); ++i) {
    const base::CoarseChunk& chunk = map.coarse[i];
    // With missing holding 1 and 3, chunk 0 is copied, 1 takes fine[0], 2 is copied and 3 takes
    // fine[1].
    if (next == missing.size() || missing[next] != i) {
      const LocalChunk& found = *local.coarse(chunk.digest)->found;
      plan.copy(found.source, found.offset, chunk.length);
      continue;
    }
    const auto& records = fine[next++];
    if (!records) {
      // Fetched whole; only the object's digest can judge it.
      plan.fetch(base::ChunkRecord{chunk.length, {}}, 0);
      continue;
    }
    for (const base::FineChunk& piece : *records) {
      if (const LocalChunk* found = local.fine(piece)) {
        plan.copy(found->source, found->offset, piece.length);
      } else {
        plan.fetch(base::ChunkRecord{piece.length, piece.digest}, fineBytes);
      }
    }
  }
  // Still nothing when local fine chunks existed but none matched a record and no coarse chunk was
  // found.
  return std::move(plan).finish();
}

FineRecordsOf fineRecordsHeld(const base::TwoLevelMap& map) {
  // The map is captured by reference and must outlive the returned function.
  return [&map](std::span<const std::size_t> coarse) {
    std::vector<std::optional<std::vector<base::FineChunk>>> records;
    records.reserve(coarse.size());
    for (std::size_t i : coarse) {
      const base::CoarseChunk& chunk = map.coarse[i];
      const auto first = map.fine.begin() + static_cast<std::ptrdiff_t>(chunk.fineFirst);
      records.emplace_back(std::vector<base::FineChunk>(first, first + chunk.fineCount));
    }
    return records;
  };
}

}  // namespace halvek::delta
