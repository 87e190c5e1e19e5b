// How far a long step of a verb got, on standard error: files and bytes done
// of the total, the rate and the time left. Nothing for a step shorter than
// about two seconds, then at most a line a second: rewritten in place on a
// terminal, one line each otherwise (a log keeps them all).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace halvek::publish {

struct ProgressOutput {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Receives the text as it is to be written, line ends included; none: quiet.
  std::function<void(std::string_view text)> write;
  Clock clock = std::chrono::steady_clock::now;
  bool terminal = false;  // lines are rewritten with "\r"

  // Standard error and the steady clock, or nothing when quiet.
  static ProgressOutput standardError(bool quiet);
};

class Progress {
 public:
  static constexpr std::chrono::milliseconds firstAfter{2000};
  static constexpr std::chrono::milliseconds every{1000};

  explicit Progress(ProgressOutput output);
  ~Progress();  // ends a line left open on a terminal
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new step ("hashing", "writing objects"): its totals, counted from zero.
  // The first line still waits for two seconds since the verb began.
  void step(std::string name, std::uint64_t allFiles, std::uint64_t allBytes);
  void addBytes(std::uint64_t bytes);
  void addFile();
  // Ends the last line, so that what follows starts a line of its own.
  void finish();

 private:
  void report();

  ProgressOutput output_;
  std::chrono::steady_clock::time_point began_;
  std::chrono::steady_clock::time_point stepBegan_;
  std::chrono::steady_clock::time_point next_;
  std::string step_;
  std::uint64_t files_ = 0, allFiles_ = 0, bytes_ = 0, allBytes_ = 0;
  std::size_t shownWidth_ = 0;  // of the line open on a terminal
  bool lineOpen_ = false;
};

// "629.0 MB": bytes in megabytes of 1,000,000, one decimal.
std::string megabytes(std::uint64_t bytes);

}  // namespace halvek::publish
