// Where long operations report what they are doing. The sync and the launcher
// update write into it; the control page's progress tracker is the one that
// shows it, and a caller that shows nothing passes a sink that drops it all.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace halvek::base {

// The check pass's phase: the only one whose file counts alone make a line.
inline constexpr const char* checkingFilesPhase = "Проверка файлов игры";
// The phase a finished sync leaves behind.
inline constexpr const char* launchingGamePhase = "Запуск игры";

// Called from any task, the sync's download workers included, at any time:
// an implementation must take concurrent calls.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;

  virtual void setPhase(std::string phase) = 0;
  // New phase and totals, done counters zeroed and the start instant taken,
  // all at once so a reader never pairs a new total with an old start.
  virtual void beginTransfer(std::string phase, std::int64_t bytesTotal, std::int64_t filesTotal) = 0;
  virtual void setFileCounts(std::int64_t done, std::int64_t total) = 0;
  virtual void setFilesDone(std::int64_t done) = 0;
  // Bytes that came over the wire (negative: bytes given up again).
  virtual void addBytes(std::int64_t n) = 0;
  // Bytes taken from the disk (a kept prefix, a local copy, a chunk of the
  // old file): done like the others, but no measure of the link. A sink that
  // makes no difference counts them as any bytes.
  virtual void addReusedBytes(std::int64_t n) { addBytes(n); }
  // Counters to zero; phase and start instant kept.
  virtual void resetProgress() = 0;
  // Counters to zero, and the phase of the step that follows a sync.
  virtual void finishProgress() = 0;
};

// Passes every report on, with the bytes counted as reused: for a copy from
// the disk that goes through the same code as a download.
class ReusedProgress final : public ProgressSink {
 public:
  explicit ReusedProgress(ProgressSink& to) : to_(to) {}
  void setPhase(std::string phase) override { to_.setPhase(std::move(phase)); }
  void beginTransfer(std::string phase, std::int64_t bytesTotal, std::int64_t filesTotal) override {
    to_.beginTransfer(std::move(phase), bytesTotal, filesTotal);
  }
  void setFileCounts(std::int64_t done, std::int64_t total) override { to_.setFileCounts(done, total); }
  void setFilesDone(std::int64_t done) override { to_.setFilesDone(done); }
  void addBytes(std::int64_t n) override { to_.addReusedBytes(n); }
  void addReusedBytes(std::int64_t n) override { to_.addReusedBytes(n); }
  void resetProgress() override { to_.resetProgress(); }
  void finishProgress() override { to_.finishProgress(); }

 private:
  ProgressSink& to_;
};

// Drops every report: for callers with nobody to show them to.
class NoProgress final : public ProgressSink {
 public:
  void setPhase(std::string) override {}
  void beginTransfer(std::string, std::int64_t, std::int64_t) override {}
  void setFileCounts(std::int64_t, std::int64_t) override {}
  void setFilesDone(std::int64_t) override {}
  void addBytes(std::int64_t) override {}
  void resetProgress() override {}
  void finishProgress() override {}
};

}  // namespace halvek::base
