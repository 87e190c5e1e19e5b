#include "sync/tee_copy.h"

#include <algorithm>
#include <vector>

#include "control/progress.h"

namespace halvek::sync {
namespace {

// One buffer per download, whatever the object's size.
constexpr std::size_t copyBufferSize = 256 * 1024;

}  // namespace

TeeOutcome teeCopy(platform::HttpBody& body, platform::TemporaryFile& file, Sha256& digest, std::uint64_t limit) {
  TeeOutcome outcome;
  std::vector<std::uint8_t> buffer(copyBufferSize);
  const control::ProgressWriter progress;
  while (outcome.bytes < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - outcome.bytes));
    auto n = body.read(std::span(buffer.data(), want));
    if (!n) {
      outcome.status = fail(n.error());
      break;
    }
    if (*n == 0) break;
    std::span<const std::uint8_t> chunk(buffer.data(), *n);
    if (auto written = file.write(chunk); !written) {
      outcome.status = written;
      break;
    }
    digest.update(chunk);
    progress.write(chunk);
    outcome.bytes += *n;
  }
  return outcome;
}

}  // namespace halvek::sync
