// Counts what a download reports to its sink: the bytes done, and of them
// those that came over the wire rather than from the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/progress_sink.h"

namespace halvek::testing {

class CountingProgress final : public base::ProgressSink {
 public:
  void setPhase(std::string) override {}
  void beginTransfer(std::string, std::int64_t bytesTotal, std::int64_t) override { total = bytesTotal; }
  void setFileCounts(std::int64_t, std::int64_t) override {}
  void setFilesDone(std::int64_t) override {}
  void addBytes(std::int64_t n) override {
    done += n;
    if (n > 0) wire += n;
  }
  void addReusedBytes(std::int64_t n) override { done += n; }
  void resetProgress() override {}
  void finishProgress() override {}

  void zero() {
    done = 0;
    wire = 0;
  }

  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> wire{0};  // received, never lowered by a give-back
  std::atomic<std::int64_t> total{0};
};

}  // namespace halvek::testing
