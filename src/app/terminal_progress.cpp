/*
 * Shows the progress record's text as a single terminal line that is rewritten in place. Calls
 * that change the phase or totals update the record and try to draw at once; byte counts only
 * update the record, and the ticker thread shows them later. drawing_ guards the shown text, its
 * width and the time of the last draw, while waiting_ serves only the ticker's sleep.
 */
#include "app/terminal_progress.h"

#include <system_error>
#include <utility>

#include "platform/console.h"

namespace halvek::app {
namespace {

// What the terminal advances by: a character is one lead byte of UTF-8.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: "Ж" is D0 96, and only D0 counts,
  // giving 1.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

TerminalProgress::TerminalProgress(control::ProgressState& record, Writer write,
                                   std::chrono::milliseconds interval)
    : record_(record), write_(std::move(write)), interval_(interval) {
  try {
    ticker_ = std::jthread([this](std::stop_token stop) { tick(std::move(stop)); });
  } catch (const std::system_error&) {
    // No thread to be had: the line still follows the phases and counts.
  }
}

TerminalProgress::~TerminalProgress() {
  // The ticker ends before the line is cleared, or it could draw again afterwards. It is not
  // joinable when the thread could not be started.
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
  }
  std::lock_guard lock(drawing_);
  clearLocked();
}

void TerminalProgress::tick(std::stop_token stop) {
  std::unique_lock lock(waiting_);
  while (!stop.stop_requested()) {
    // The predicate is never true, so only the interval or a stop request ends the wait; a stop
    // does not have to sit out the interval.
    woken_.wait_for(lock, stop, interval_, [] { return false; });
    if (stop.stop_requested()) return;
    lock.unlock();
    drawIfDue();
    lock.lock();
  }
}

void TerminalProgress::drawIfDue() {
  // Never waits for the terminal while another task draws: that one shows it.
  std::unique_lock lock(drawing_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto now = std::chrono::steady_clock::now();
  // A change that comes too early is not lost: a later tick or call reads the record afresh.
  if (lastDraw_ && now - *lastDraw_ < interval_) return;
  std::string text = record_.progressText().text;
  // Leaves before lastDraw_ is set, so unchanged text does not hold back the next change.
  if (text.empty() || text == shown_) return;
  lastDraw_ = now;
  const std::size_t width = characters(text);
  std::string line = "\r" + text;
  // Spaces over what is left of a longer line before.
  if (width < shownWidth_) line.append(shownWidth_ - width, ' ');
  write_(line);
  shown_ = std::move(text);
  shownWidth_ = width;
}

void TerminalProgress::clearLocked() {
  if (shownWidth_ == 0) return;
  write_("\r" + std::string(shownWidth_, ' ') + "\r");
  // With shown_ empty, the same text counts as new and can be drawn again.
  shown_.clear();
  shownWidth_ = 0;
}

void TerminalProgress::clearLine() {
  // Waits for a draw in progress, unlike drawIfDue, so that its line is cleared too.
  std::lock_guard lock(drawing_);
  clearLocked();
}

void TerminalProgress::setPhase(std::string phase) {
  record_.setPhase(std::move(phase));
  drawIfDue();
}

void TerminalProgress::beginTransfer(std::string phase, std::int64_t bytesTotal, std::int64_t filesTotal) {
  record_.beginTransfer(std::move(phase), bytesTotal, filesTotal);
  drawIfDue();
}

void TerminalProgress::setFileCounts(std::int64_t done, std::int64_t total) {
  record_.setFileCounts(done, total);
  drawIfDue();
}

void TerminalProgress::setFilesDone(std::int64_t done) { record_.setFilesDone(done); }
void TerminalProgress::addBytes(std::int64_t n) { record_.addBytes(n); }
void TerminalProgress::addReusedBytes(std::int64_t n) { record_.addReusedBytes(n); }
void TerminalProgress::resetProgress() { record_.resetProgress(); }

void TerminalProgress::finishProgress() {
  record_.finishProgress();
  drawIfDue();
}

std::optional<TerminalProgress::Writer> terminalWriter() {
  if (!platform::standardErrorIsTerminal()) return std::nullopt;
  return [](std::string_view text) { platform::writeStandardError(text); };
}

}  // namespace halvek::app
