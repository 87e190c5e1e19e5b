// The chunks of a delta write that are not found locally, fetched a few runs
// ahead of the writer. Each run is one closed Range request for neighbouring
// chunks; its answer is taken only when it is exactly those bytes and every
// chunk in it has its digest.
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
  std::uint64_t last() const;  // the run's last byte
};

struct FetchedRun {
  enum class Status {
    fetched,  // bytes holds the run, every chunk checked
    refused,  // answered otherwise than asked, or with a wrong chunk
    failed,   // no answer, or it broke off: error says why
  } status = Status::fetched;
  std::optional<Error> error;
  std::vector<std::uint8_t> bytes;
};

class RangeWindow {
 public:
  // Asks for the first runs at once.
  RangeWindow(RangeSource& ranges, std::vector<RangeRun> runs, std::uint64_t objectSize);
  RangeWindow(const RangeWindow&) = delete;
  RangeWindow& operator=(const RangeWindow&) = delete;

  // The next run's answer, in the order of the runs, and one more run asked
  // for in its place.
  FetchedRun next();

 private:
  void topUp();

  RangeSource& ranges_;
  const std::vector<RangeRun> runs_;
  const std::uint64_t objectSize_;
  std::size_t asked_ = 0;
  // Runs asked for, oldest first; last, so that they are waited for before
  // the runs they read go.
  std::deque<std::future<FetchedRun>> window_;
};

}  // namespace halvek::delta
