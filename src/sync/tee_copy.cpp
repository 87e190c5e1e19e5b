#include "sync/tee_copy.h"

#include <algorithm>
#include <vector>


namespace halvek::sync {
namespace {

// One buffer per download, whatever the object's size.
constexpr std::size_t copyBufferSize = 256 * 1024;

}  // namespace

TeeOutcome teeCopy(platform::HttpBody& body, platform::TemporaryFile& file, base::Sha256& digest,
                   base::ProgressSink& progress, std::uint64_t limit) {
  TeeOutcome outcome;
  std::vector<std::uint8_t> buffer(copyBufferSize);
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
    progress.addBytes(static_cast<std::int64_t>(chunk.size()));
    outcome.bytes += *n;
  }
  return outcome;
}

}  // namespace halvek::sync
