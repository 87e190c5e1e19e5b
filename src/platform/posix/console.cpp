/*
 * Sends text straight to the standard streams with write(2), unbuffered, so false means some of it
 * may be missing.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace halvek::platform {
namespace {

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // nobody is listening
    // A short write is normal on a pipe: 3 of 10 bytes taken leaves 7 for the next round.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool writeStandardOutput(std::string_view text) { return writeAll(STDOUT_FILENO, text); }
bool writeStandardError(std::string_view text) { return writeAll(STDERR_FILENO, text); }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// Skips static destructors and atexit handlers.
void exitProcess(int status) { std::_Exit(status); }

}  // namespace halvek::platform
