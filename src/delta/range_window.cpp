#include "delta/range_window.h"

#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "base/byte_ranges.h"
#include "base/two_level_map.h"

namespace halvek::delta {
namespace {

// Every run of a patch in flight at once where the bytes allow (the streams
// of one HTTP/2 connection, less a few for the sync's other requests), so
// that a link's round trips overlap: a patch of a hundred runs costs a few
// of them. The bytes asked for and not yet taken stay bounded in memory
// while the earlier runs are written, but one run is always asked for (runs
// are at most 2 MiB).
constexpr std::size_t runsInFlight = 96;
constexpr std::uint64_t bytesInFlight = 16 << 20;

std::uint64_t bytesOf(const RangeRun& run) { return run.last() + 1 - run.first; }

FetchedRun fetch(RangeSource& ranges, const RangeRun& run, std::uint64_t objectSize) {
  ServerTries tries;
  for (;;) {
    auto answer = ranges.fetch(ByteRange{run.first, run.last()}, tries);
    if (!answer) return {.problem = std::move(answer.error())};
    if (answer->status == 200) return {.whole = std::move(*answer)};
    auto bytes = runBytes(*answer, run, objectSize);
    if (bytes) {
      ranges.used(*answer);
      return {.bytes = std::move(*bytes)};
    }
    // Wrong or broken off at this server: the run is asked of the next.
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> runBytes(RangeAnswer& answer, const RangeRun& run, std::uint64_t objectSize) {
  // A decoded answer's Content-Range would count encoded bytes.
  if (answer.status != 206 || answer.contentDecoded ||
      answer.contentRange != base::contentRangeOf(run.first, run.last(), objectSize)) {
    return fail(ErrorKind::refused, "range answered otherwise than asked");
  }
  const auto length = static_cast<std::size_t>(run.last() + 1 - run.first);
  std::vector<std::uint8_t> bytes(length + 1);  // one more byte shows an over-long body
  std::size_t have = 0;
  for (;;) {
    auto n = answer.body->read(std::span(bytes).subspan(have));
    if (!n) return fail(ofKind(n.error(), ErrorKind::brokeOff));
    if (*n == 0) break;
    have += *n;
    if (have > length) return fail(ErrorKind::refused, "range answered with more than asked");
  }
  if (have != length) return fail(ErrorKind::refused, "range answered with less than asked");
  bytes.resize(length);
  std::size_t at = 0;
  for (const base::ChunkRecord& chunk : run.chunks) {
    if (run.digestBytes > 0 &&
        base::truncatedTo(base::sha256Of(std::span(bytes).subspan(at, chunk.length)), run.digestBytes) != chunk.digest) {
      return fail(ErrorKind::refused, "range answered with a wrong chunk");
    }
    at += chunk.length;
  }
  return bytes;
}

std::uint64_t RangeRun::last() const {
  std::uint64_t end = first;
  for (const base::ChunkRecord& chunk : chunks) end += chunk.length;
  return end - 1;
}

RangeWindow::RangeWindow(RangeSource& ranges, const std::vector<RangeRun>& runs, std::uint64_t objectSize)
    : ranges_(ranges), runs_(runs), objectSize_(objectSize), rangesHonoured_(ranges.rangesPromised()) {
  topUp();
}

void RangeWindow::topUp() {
  const std::size_t depth = rangesHonoured_ ? runsInFlight : 1;
  std::uint64_t held = 0;  // of the runs in the window: the last ones asked for
  for (std::size_t i = asked_ - window_.size(); i < asked_; ++i) held += bytesOf(runs_[i]);
  while (asked_ < runs_.size() && window_.size() < depth) {
    const std::uint64_t bytes = bytesOf(runs_[asked_]);
    if (!window_.empty() && held + bytes > bytesInFlight) break;
    held += bytes;
    auto task = [this, run = &runs_[asked_++]] { return fetch(ranges_, *run, objectSize_); };
    try {
      window_.push_back(std::async(std::launch::async, task));
    } catch (const std::system_error&) {
      window_.push_back(std::async(std::launch::deferred, task));  // no thread: asked when wanted
    }
  }
}

FetchedRun RangeWindow::next() {
  FetchedRun fetched = window_.front().get();
  window_.pop_front();
  // After a run that did not come the write stops: nothing more is asked.
  rangesHonoured_ = rangesHonoured_ || fetched.fetched();
  if (fetched.fetched()) topUp();
  return fetched;
}

}  // namespace halvek::delta
