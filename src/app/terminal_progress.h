// The progress line of --sync and --play on a terminal: the progress record's
// text on standard error, rewritten in place at most once an interval (at a
// change of phase or counts, else at the interval's end, for the rate and
// the time left), and cleared when the operation is over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/progress_sink.h"
#include "control/progress.h"

namespace halvek::app {

class TerminalProgress final : public base::ProgressSink {
 public:
  using Writer = std::function<void(std::string_view text)>;
  static constexpr std::chrono::milliseconds everySecond{1000};

  // Passes every report on to the record and draws its text with write.
  TerminalProgress(control::ProgressState& record, Writer write,
                   std::chrono::milliseconds interval = everySecond);
  ~TerminalProgress() override;  // the line cleared
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void setPhase(std::string phase) override;
  void beginTransfer(std::string phase, std::int64_t bytesTotal, std::int64_t filesTotal) override;
  void setFileCounts(std::int64_t done, std::int64_t total) override;
  // From the download workers: counted, drawn by the interval.
  void setFilesDone(std::int64_t done) override;
  void addBytes(std::int64_t n) override;
  void addReusedBytes(std::int64_t n) override;
  void resetProgress() override;
  void finishProgress() override;

  // Clears the line, so that what is written next on the terminal starts a
  // line of its own; the next draw shows the text again.
  void clearLine();

 private:
  void drawIfDue();
  void tick(std::stop_token stop);
  void clearLocked();

  control::ProgressState& record_;
  const Writer write_;
  const std::chrono::milliseconds interval_;

  std::mutex drawing_;  // the terminal and what it shows
  std::optional<std::chrono::steady_clock::time_point> lastDraw_;
  std::string shown_;
  std::size_t shownWidth_ = 0;  // in characters

  std::mutex waiting_;
  std::condition_variable_any woken_;
  std::jthread ticker_;  // last: stopped and joined first
};

// Standard error's writer, for a terminal there; nothing when it is none.
std::optional<TerminalProgress::Writer> terminalWriter();

}  // namespace halvek::app
