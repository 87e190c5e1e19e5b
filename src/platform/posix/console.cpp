#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace halvek::platform {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody is listening; nothing to report to
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void writeStandardOutput(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void exitProcess(int status) { std::_Exit(status); }

}  // namespace halvek::platform
