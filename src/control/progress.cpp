#include "control/progress.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace halvek::control {
namespace {

// The longest remaining time that still fits a signed 64-bit count of
// nanoseconds; a longer estimate (a few bytes after seconds of a huge
// transfer) is shown as this.
constexpr double longestRemainingSeconds = 9'223'372'036.0;

void appendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// Rounded to nearest, an exact half to the even neighbour, the same in every
// build: the C runtimes' printf families do not agree on this.
void appendFixed(std::string& out, double value, int decimals) {
  char digits[512];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value,
                                 std::chars_format::fixed, decimals);
  if (ec == std::errc{}) out.append(digits, end);
}

// done × 100 / total truncated toward zero; total is positive. The product
// is formed in 128 bits so that no counter value can overflow it.
std::int64_t percentOf(std::int64_t done, std::int64_t total) {
  const __int128 quotient = static_cast<__int128>(done) * 100 / total;
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  if (quotient > highest) return highest;
  if (quotient < lowest) return lowest;
  return static_cast<std::int64_t>(quotient);
}

std::int64_t wholeSeconds(double seconds) {
  const double truncated = std::trunc(seconds);
  if (truncated > longestRemainingSeconds) return static_cast<std::int64_t>(longestRemainingSeconds);
  if (truncated < -longestRemainingSeconds) return -static_cast<std::int64_t>(longestRemainingSeconds);
  return static_cast<std::int64_t>(truncated);
}

}  // namespace

ProgressState::ProgressState(ClockReading now) : now_(now) {}

void ProgressState::setPhase(std::string phase) {
  std::lock_guard lock(mutex_);
  phase_ = std::move(phase);
}

void ProgressState::beginTransfer(std::string phase, std::int64_t bytesTotal,
                                  std::int64_t filesTotal) {
  const Clock::time_point startedAt = now_();
  std::lock_guard lock(mutex_);
  phase_ = std::move(phase);
  bytesDone_ = 0;
  wireBytes_ = 0;
  bytesTotal_ = bytesTotal;
  filesDone_ = 0;
  filesTotal_ = filesTotal;
  started_ = startedAt;
}

void ProgressState::setFileCounts(std::int64_t done, std::int64_t total) {
  std::lock_guard lock(mutex_);
  filesDone_ = done;
  filesTotal_ = total;
}

void ProgressState::setFilesDone(std::int64_t done) {
  std::lock_guard lock(mutex_);
  filesDone_ = done;
}

void ProgressState::addBytes(std::int64_t n) {
  std::lock_guard lock(mutex_);
  bytesDone_ += n;
  if (n > 0) wireBytes_ += n;
}

void ProgressState::addReusedBytes(std::int64_t n) {
  std::lock_guard lock(mutex_);
  bytesDone_ += n;
}

void ProgressState::resetProgress() {
  std::lock_guard lock(mutex_);
  bytesDone_ = 0;
  wireBytes_ = 0;
  bytesTotal_ = 0;
  filesDone_ = 0;
  filesTotal_ = 0;
}

void ProgressState::finishProgress() {
  std::lock_guard lock(mutex_);
  bytesDone_ = 0;
  wireBytes_ = 0;
  bytesTotal_ = 0;
  filesDone_ = 0;
  filesTotal_ = 0;
  phase_ = launchingGamePhase;
}

ProgressReport ProgressState::progressText() const {
  std::lock_guard lock(mutex_);
  // Read under the lock, so the instant is never older than the start it is
  // measured against.
  return reportLocked(now_());
}

ProgressReport ProgressState::reportLocked(Clock::time_point now) const {
  if (bytesTotal_ < 1) {
    // File counts alone belong to the check pass only.
    if (filesTotal_ > 0 && phase_ == checkingFilesPhase) {
      std::string text = phase_;
      text += ": ";
      appendInteger(text, filesDone_);
      text += " из ";
      appendInteger(text, filesTotal_);
      return {std::move(text), percentOf(filesDone_, filesTotal_)};
    }
    return {phase_, -1};
  }

  const std::int64_t percent = percentOf(bytesDone_, bytesTotal_);
  std::string text = phase_;
  text += ": ";
  appendFixed(text, static_cast<double>(bytesDone_) / 1'000'000.0, 0);
  text += " из ";
  appendFixed(text, static_cast<double>(bytesTotal_) / 1'000'000.0, 0);
  text += " МБ (";
  appendInteger(text, percent);
  text += "%), файлов ";
  appendInteger(text, filesDone_);
  text += " из ";
  appendInteger(text, filesTotal_);

  const double elapsed = std::chrono::duration<double>(now - started_).count();
  if (elapsed > 2.0 && wireBytes_ > 0) {
    // The average over the whole transfer, not a recent window, of what came
    // over the wire: bytes found on the disk would make the link look faster
    // than it is and the rest seem to take no time.
    const double rate = static_cast<double>(wireBytes_) / elapsed;
    const double remaining = static_cast<double>(bytesTotal_ - bytesDone_) / rate;
    text += " · ";
    appendFixed(text, rate / 1'000'000.0, 1);
    text += " МБ/с · осталось ";
    text += durationText(wholeSeconds(remaining));
  }
  return {std::move(text), percent};
}

std::string durationText(std::int64_t seconds) {
  std::string text;
  // The magnitude in unsigned arithmetic, so the lowest value has one too.
  std::uint64_t magnitude = static_cast<std::uint64_t>(seconds);
  if (seconds < 0) {
    text += '-';
    magnitude = 0 - magnitude;
  }
  const auto hours = static_cast<std::int64_t>(magnitude / 3600);
  const auto minutes = static_cast<std::int64_t>(magnitude % 3600 / 60);
  const auto secs = static_cast<std::int64_t>(magnitude % 60);
  if (hours > 0) {
    appendInteger(text, hours);
    text += 'h';
  }
  if (hours > 0 || minutes > 0) {
    appendInteger(text, minutes);
    text += 'm';
  }
  appendInteger(text, secs);
  text += 's';
  return text;
}

}  // namespace halvek::control
