// Where long operations report what they are doing. The sync and the launcher
// update write into it; the control page's progress tracker is the one that
// shows it, and a caller that shows nothing passes a sink that drops it all.
#pragma once

#include <cstdint>
#include <string>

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
  virtual void addBytes(std::int64_t n) = 0;
  // Counters to zero; phase and start instant kept.
  virtual void resetProgress() = 0;
  // Counters to zero, and the phase of the step that follows a sync.
  virtual void finishProgress() = 0;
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
