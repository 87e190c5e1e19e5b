// The one record of what the launcher is busy with: written by the long
// operations as they run, turned into a status line for the page on request.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/progress_sink.h"

namespace halvek::control {

using base::checkingFilesPhase;
using base::launchingGamePhase;

struct ProgressReport {
  std::string text;
  std::int64_t percent;  // -1: nothing measurable, the page hides its bar
};

// The page's view of the process-wide progress record. Written by whichever
// task runs the long operation (the sync's workers among them), read by the
// control server's request tasks; every field is read and written under one
// lock, held only for the field accesses and the formatting, never while
// calling anything else.
class ProgressState final : public base::ProgressSink {
 public:
  using Clock = std::chrono::steady_clock;
  using ClockReading = Clock::time_point (*)();

  // Every field zero or empty. The clock gives the instants of transfers and
  // of reports; tests give one they move by hand.
  explicit ProgressState(ClockReading now = Clock::now);

  void setPhase(std::string phase) override;
  void beginTransfer(std::string phase, std::int64_t bytesTotal, std::int64_t filesTotal) override;
  void setFileCounts(std::int64_t done, std::int64_t total) override;
  void setFilesDone(std::int64_t done) override;
  void addBytes(std::int64_t n) override;
  // Done, but not into the rate: the rate and the time left measure the link.
  void addReusedBytes(std::int64_t n) override;
  void resetProgress() override;
  // Counters to zero, phase "Запуск игры".
  void finishProgress() override;

  ProgressReport progressText() const;

 private:
  ProgressReport reportLocked(Clock::time_point now) const;

  const ClockReading now_;
  mutable std::mutex mutex_;
  std::string phase_;
  std::int64_t bytesDone_ = 0;
  // Of the bytes done, those that came over the wire; bytes given up later
  // still came, so a give-back never lowers it.
  std::int64_t wireBytes_ = 0;
  std::int64_t bytesTotal_ = 0;
  std::int64_t filesDone_ = 0;
  std::int64_t filesTotal_ = 0;
  Clock::time_point started_{};
};

// Whole seconds as 0s, 45s, 1m30s, 1h0m0s; negative with a leading minus.
std::string durationText(std::int64_t seconds);

}  // namespace halvek::control
