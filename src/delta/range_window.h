// The chunks of a delta write that are not found locally, fetched a few runs
// ahead of the writer. Each run is one closed Range request for neighbouring
// chunks; its answer is taken only when it is exactly those bytes and every
// chunk in it has its digest, else the run is asked of the next server.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <optional>
#include <vector>

#include "base/chunk_map.h"
#include "base/result.h"
#include "delta/range_source.h"

namespace halvek::delta {

// Neighbouring chunks of the object, from the byte first on, in order.
struct RangeRun {
  std::uint64_t first = 0;
  std::vector<base::ChunkRecord> chunks;
  std::size_t digestBytes = 32;  // how much of each digest the check compares; 0: none, the whole digest decides
  std::uint64_t last() const;  // the run's last byte
};

// A run's answer: its bytes, every chunk checked; or why no server gave them;
// or a server's answer with the whole object (a 200 to the range), unread.
struct FetchedRun {
  std::vector<std::uint8_t> bytes;
  std::optional<Error> problem;
  std::optional<RangeAnswer> whole;
  bool fetched() const { return !problem && !whole; }
};

// The bytes of one answer to a run, exactly the run and every chunk of it
// right; else why not (refused, or broken off).
Result<std::vector<std::uint8_t>> runBytes(RangeAnswer& answer, const RangeRun& run, std::uint64_t objectSize);

class RangeWindow {
 public:
  // Asks for the first run at once; the others follow once a server has
  // answered a range as asked, so that one that ignores Range costs one
  // whole answer, not one for each run in flight; at once with it when the
  // server promised ranges (a round trip less across a link).
  RangeWindow(RangeSource& ranges, const std::vector<RangeRun>& runs, std::uint64_t objectSize);
  RangeWindow(const RangeWindow&) = delete;
  RangeWindow& operator=(const RangeWindow&) = delete;

  // The next run's answer, in the order of the runs, and more runs asked for
  // in its place.
  FetchedRun next();

 private:
  void topUp();

  RangeSource& ranges_;
  const std::vector<RangeRun>& runs_;
  const std::uint64_t objectSize_;
  std::size_t asked_ = 0;
  bool rangesHonoured_ = false;
  // Runs asked for, oldest first; last, so that they are waited for before
  // the runs they read go.
  std::deque<std::future<FetchedRun>> window_;
};

}  // namespace halvek::delta
