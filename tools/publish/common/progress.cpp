/*
 * Turns counts of files and bytes into a progress line, written at most once a second. step()
 * resets the counts and the clock behind the rate, addBytes() and addFile() add to them, and both
 * end in report(), which decides whether a line is due. finish() or the destructor ends a line
 * left open on a terminal. Without a writer nothing is shown and the clock is not asked.
 */
#include "progress.h"

#include <algorithm>

#include "platform/console.h"

namespace halvek::publish {

ProgressOutput ProgressOutput::standardError(bool quiet) {
  if (quiet) return {};
  return {.write = [](std::string_view text) { platform::writeStandardError(text); },
          .clock = std::chrono::steady_clock::now,
          .terminal = platform::standardErrorIsTerminal()};
}

std::string megabytes(std::uint64_t bytes) {
  // Adding half a tenth first rounds to the nearest one: 1,250,000 bytes give 13 tenths, "1.3 MB".
  const std::uint64_t tenths = (bytes + 50'000) / 100'000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

namespace {

std::string twoDigits(std::uint64_t value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

// "42 s", "3:07 min", "1:05 h".
std::string duration(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  const std::uint64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + ":" + twoDigits(seconds % 60) + " min";
  return std::to_string(minutes / 60) + ":" + twoDigits(minutes % 60) + " h";
}

}  // namespace

Progress::Progress(ProgressOutput output) : output_(std::move(output)) {
  if (!output_.write) return;
  began_ = output_.clock();
  stepBegan_ = began_;
  // Set once here and moved on only by report(), so a new step does not restart the wait.
  next_ = began_ + firstAfter;
}

Progress::~Progress() { finish(); }

void Progress::step(std::string name, std::uint64_t allFiles, std::uint64_t allBytes) {
  step_ = std::move(name);
  files_ = bytes_ = 0;
  allFiles_ = allFiles;
  allBytes_ = allBytes;
  if (output_.write) stepBegan_ = output_.clock();
}

void Progress::addBytes(std::uint64_t bytes) {
  bytes_ += bytes;
  report();
}

void Progress::addFile() {
  ++files_;
  report();
}

void Progress::report() {
  if (!output_.write) return;
  const auto now = output_.clock();
  if (now < next_) return;
  next_ = now + every;

  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // At least 1 ms, since a step may begin just before a line is due and the rate divides by this.
  const auto elapsed = static_cast<std::uint64_t>(std::max<std::int64_t>(
      duration_cast<milliseconds>(now - stepBegan_).count(), 1));
  const std::uint64_t rate = bytes_ * 1000 / elapsed;  // bytes a second
  std::string line = step_ + ": " + std::to_string(files_) + " of " + std::to_string(allFiles_) + " files, " +
                     megabytes(bytes_) + " of " + megabytes(allBytes_) + ", " + megabytes(rate) + "/s";
  // No time left is given at rate 0, which would divide by zero, nor past the total, where the
  // unsigned difference would wrap.
  if (rate > 0 && allBytes_ >= bytes_) line += ", " + duration((allBytes_ - bytes_) / rate) + " left";

  if (output_.terminal) {
    const std::size_t width = line.size();
    // Spaces cover the tail of a longer line before it: 60 characters, then 52, appends 8. The
    // width kept is the one before padding.
    if (width < shownWidth_) line.append(shownWidth_ - width, ' ');
    shownWidth_ = width;
    output_.write("\r" + line);
    lineOpen_ = true;
  } else {
    output_.write(line + "\n");
  }
}

void Progress::finish() {
  // Only report() opens a line, after writing to a terminal, so a writer is there.
  if (lineOpen_) output_.write("\n");
  lineOpen_ = false;
  shownWidth_ = 0;
}

}  // namespace halvek::publish
