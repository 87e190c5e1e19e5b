// The tee of a verified download: every chunk of the body goes to the file, the
// running digest and the progress sink's byte count, in that order.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/https.h"
#include "base/result.h"
#include "base/digest.h"
#include "base/progress_sink.h"

namespace halvek::sync {

struct TeeOutcome {
  std::uint64_t bytes = 0;  // copied into all three
  Result<void> status;      // the first read or write error
  bool readFailed = false;  // the error is the source's, not the file's
};

// Reads at most limit bytes; stops at the end of the body or the first error.
TeeOutcome teeCopy(platform::HttpBody& body, platform::TemporaryFile& file, base::Sha256& digest,
                   base::ProgressSink& progress, std::uint64_t limit);
// The same from a local file: a copy in place of a download.
TeeOutcome teeCopy(base::ByteReader& source, platform::TemporaryFile& file, base::Sha256& digest,
                   base::ProgressSink& progress, std::uint64_t limit);

}  // namespace halvek::sync
