#include "delta/range_window.h"

#include <span>
#include <string>
#include <system_error>
#include <utility>

namespace halvek::delta {
namespace {

// Enough runs in flight that a link's round trips overlap (a patch of a
// hundred runs costs a few of them, not a hundred / 4), and a bounded amount
// in memory while the earlier runs are written: at most this many bytes asked
// for and not yet taken, but always one run (runs are at most 2 MiB).
constexpr std::size_t runsInFlight = 32;
constexpr std::uint64_t bytesInFlight = 16 << 20;

std::uint64_t bytesOf(const RangeRun& run) { return run.last() + 1 - run.first; }

FetchedRun refused() { return {FetchedRun::Status::refused, std::nullopt, {}}; }
FetchedRun failed(Error error) { return {FetchedRun::Status::failed, std::move(error), {}}; }

// The "bytes A-B/size" a server answers to the run's range, exactly.
std::string expectedContentRange(const RangeRun& run, std::uint64_t objectSize) {
  return "bytes " + std::to_string(run.first) + "-" + std::to_string(run.last()) + "/" + std::to_string(objectSize);
}

FetchedRun fetch(RangeSource& ranges, const RangeRun& run, std::uint64_t objectSize) {
  auto answer = ranges.fetchRange(run.first, run.last());
  if (!answer) return failed(answer.error());
  // A decoded answer's Content-Range would count encoded bytes.
  if (answer->status != 206 || answer->contentDecoded || answer->contentRange != expectedContentRange(run, objectSize)) {
    return refused();
  }
  const auto length = static_cast<std::size_t>(run.last() + 1 - run.first);
  FetchedRun fetched;
  fetched.bytes.resize(length + 1);  // one more byte shows an over-long body
  std::size_t have = 0;
  for (;;) {
    auto n = answer->body->read(std::span(fetched.bytes).subspan(have));
    if (!n) return failed(n.error());
    if (*n == 0) break;
    have += *n;
    if (have > length) return refused();
  }
  if (have != length) return refused();
  fetched.bytes.resize(length);
  std::size_t at = 0;
  for (const base::ChunkRecord& chunk : run.chunks) {
    if (base::sha256Of(std::span(fetched.bytes).subspan(at, chunk.length)) != chunk.digest) return refused();
    at += chunk.length;
  }
  return fetched;
}

}  // namespace

std::uint64_t RangeRun::last() const {
  std::uint64_t end = first;
  for (const base::ChunkRecord& chunk : chunks) end += chunk.length;
  return end - 1;
}

RangeWindow::RangeWindow(RangeSource& ranges, std::vector<RangeRun> runs, std::uint64_t objectSize)
    : ranges_(ranges), runs_(std::move(runs)), objectSize_(objectSize) {
  topUp();
}

void RangeWindow::topUp() {
  std::uint64_t held = 0;  // of the runs in the window: the last ones asked for
  for (std::size_t i = asked_ - window_.size(); i < asked_; ++i) held += bytesOf(runs_[i]);
  while (asked_ < runs_.size() && window_.size() < runsInFlight) {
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
  topUp();
  return fetched;
}

}  // namespace halvek::delta
