// The one record of what the launcher is busy with: written by the long
// operations as they run, turned into a status line for the page on request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace halvek::control {

inline constexpr const char* checkingFilesPhase = "Проверка файлов игры";
inline constexpr const char* launchingGamePhase = "Запуск игры";

struct ProgressReport {
  std::string text;
  std::int64_t percent;  // -1: nothing measurable, the page hides its bar
};

// Every field is read and written under one lock, held only for the field
// accesses and the formatting, never while calling anything else.
class ProgressState {
 public:
  using Clock = std::chrono::steady_clock;

  void setPhase(std::string phase);
  // New phase and totals, done counters zeroed and the start instant taken,
  // all at once so a reader never pairs a new total with an old start.
  void beginTransfer(std::string phase, std::int64_t bytesTotal, std::int64_t filesTotal);
  // The same with a given start instant, so the rate can be checked without waiting.
  void beginTransfer(std::string phase, std::int64_t bytesTotal, std::int64_t filesTotal,
                     Clock::time_point startedAt);
  void setFileCounts(std::int64_t done, std::int64_t total);
  void setFilesDone(std::int64_t done);
  void addBytes(std::int64_t n);
  // Counters to zero; phase and start instant kept.
  void resetProgress();
  // Counters to zero, phase "Запуск игры".
  void finishProgress();

  ProgressReport progressText() const;
  ProgressReport progressTextAt(Clock::time_point now) const;

 private:
  ProgressReport reportLocked(Clock::time_point now) const;

  mutable std::mutex mutex_;
  std::string phase_;
  std::int64_t bytesDone_ = 0;
  std::int64_t bytesTotal_ = 0;
  std::int64_t filesDone_ = 0;
  std::int64_t filesTotal_ = 0;
  Clock::time_point started_{};
};

// The process-wide record: every field zero or empty at first, never destroyed,
// so tasks abandoned at exit may still write into it.
ProgressState& progressState();

// Byte sink beside a download's file and digest: counts what arrives into
// progressState(). Accepts every chunk whole, allocates nothing.
struct ProgressWriter {
  std::size_t write(std::span<const std::uint8_t> chunk) const;
};

// Whole seconds as 0s, 45s, 1m30s, 1h0m0s; negative with a leading minus.
std::string durationText(std::int64_t seconds);

}  // namespace halvek::control
