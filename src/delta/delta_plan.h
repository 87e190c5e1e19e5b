// A changed large file made from the chunks the player already has: the
// object's chunk map says which chunks make the new content; those found in
// local files are copied, the others fetched with closed Range requests from
// a range source, and each fetched chunk is checked as it arrives. The map
// only decides what is fetched: the whole file's size and digest still decide
// whether the result is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/chunk_map.h"
#include "base/progress_sink.h"
#include "base/result.h"
#include "delta/partial_file.h"
#include "delta/range_source.h"
#include "delta/range_window.h"

namespace halvek::delta {

// How a plan's write ended. The file holds a prefix of the object, every byte
// of it checked, however it ended, unless the stop is of kind localDisk.
struct DeltaOutcome {
  std::optional<Error> stopped;      // why the write stopped before the end
  std::optional<RangeAnswer> whole;  // a server answered a range with the whole object: its body, unread
  bool written() const { return !stopped && !whole; }
};

// Which chunks of the object come from where, decided before anything is
// written: the steps of the write, in the object's order.
class DeltaPlan {
 public:
  // Cuts the local sources (files of other content: an older copy, a part of
  // an earlier download) as the object's decoded map was cut. Nothing when
  // the object is too small to have a map or when no chunk of it is found
  // locally: the caller downloads whole.
  static std::optional<DeltaPlan> make(const base::ChunkMap& map, std::vector<std::string> sources);
  // The same from the chunks of the sources, cut already.
  static std::optional<DeltaPlan> make(const base::ChunkMap& map,
                                       const std::vector<std::vector<base::ChunkRecord>>& sourceChunks);

  // Writes the whole object into the file after what it holds (nothing, as
  // it comes), step by step.
  DeltaOutcome write(RangeSource& ranges, base::ProgressSink& progress, PartialFile& into) const;

  // What the plan copies and what it fetches, in bytes.
  std::uint64_t localBytes() const { return localBytes_; }
  std::uint64_t fetchedBytes() const { return objectSize_ - localBytes_; }
  std::size_t rangeRequests() const { return runs_.size(); }

 private:
  friend class PlanBuilder;

  // Copy length bytes of a source from an offset, or fetch a run.
  struct Step {
    std::size_t source = 0;  // copy: which
    std::uint64_t sourceOffset = 0;
    std::uint64_t length = 0;
    std::optional<std::size_t> run;  // fetch: which
  };

  std::uint64_t objectSize_ = 0;
  std::vector<std::string> sources_;
  std::vector<Step> steps_;
  std::vector<RangeRun> runs_;
  std::uint64_t localBytes_ = 0;
};

// A plan put together step by step in the object's order: local bytes to
// copy, or a chunk to fetch, checked on the first digestBytes of its
// digest. Neighbouring copies join, and so do neighbouring fetches of the
// same check up to about 2 MiB a run.
class PlanBuilder {
 public:
  PlanBuilder(std::uint64_t objectSize, std::vector<std::string> sources);
  void copy(std::size_t source, std::uint64_t offset, std::uint64_t length);
  void fetch(const base::ChunkRecord& chunk, std::size_t digestBytes);
  // Nothing when nothing is copied: one whole request is cheaper.
  std::optional<DeltaPlan> finish() &&;

 private:
  DeltaPlan plan_;
  std::uint64_t offset_ = 0;
};

}  // namespace halvek::delta
