#include "sync/tee_copy.h"

#include <algorithm>
#include <memory>

namespace halvek::sync {
namespace {

// One buffer per download, whatever the object's size; a small object gets
// one of its own size, so that a sync of many small files does not make and
// clear a large one for each.
constexpr std::size_t copyBufferSize = 256 * 1024;

template <class Source>
TeeOutcome teeFrom(Source& body, platform::TemporaryFile& file, base::Sha256& digest,
                   base::ProgressSink& progress, std::uint64_t limit) {
  TeeOutcome outcome;
  const auto size = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, copyBufferSize));
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  while (outcome.bytes < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit - outcome.bytes));
    auto n = body.read(std::span(buffer.get(), want));
    if (!n) {
      outcome.status = fail(n.error());
      outcome.readFailed = true;
      break;
    }
    if (*n == 0) break;
    std::span<const std::uint8_t> chunk(buffer.get(), *n);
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

}  // namespace

TeeOutcome teeCopy(platform::HttpBody& body, platform::TemporaryFile& file, base::Sha256& digest,
                   base::ProgressSink& progress, std::uint64_t limit) {
  return teeFrom(body, file, digest, progress, limit);
}

TeeOutcome teeCopy(base::ByteReader& source, platform::TemporaryFile& file, base::Sha256& digest,
                   base::ProgressSink& progress, std::uint64_t limit) {
  return teeFrom(source, file, digest, progress, limit);
}

}  // namespace halvek::sync
