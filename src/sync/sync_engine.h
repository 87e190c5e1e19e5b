// Bringing the client folder in line with the manifest: index-backed checks,
// eight parallel verified downloads, the stored index and the approval of the
// client executable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/progress_sink.h"
#include "base/result.h"
#include "sync/mirror_client.h"

namespace halvek::sync {

// Takes one line of text; may be called from any task, one call at a time.
using LogSink = std::function<void(std::string_view line)>;

struct SyncOutcome {
  std::int64_t count = 0;     // files downloaded (successes when a download failed)
  Result<void> status;        // the error, if any
};

// Runs on the calling task and eight download workers that it joins before
// returning; progress and log are called from all of them.
SyncOutcome syncClient(MirrorClient& mirrors, base::ProgressSink& progress, const std::string& gameRoot,
                       const LogSink& log);

}  // namespace halvek::sync
