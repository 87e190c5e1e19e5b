// Work that would block forever if the code under test were wrong, run so that
// the test fails instead of hanging: in a child process of its own, killed when
// the deadline passes. POSIX only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace halvek::testing {

inline constexpr std::chrono::seconds blockingDeadline{60};

// What the work reported, or nothing when it did not end in time (or the child
// died before reporting). The child shares the files but not the memory: the
// work reports in its text what the test is to judge.
inline std::optional<std::string> reportWithin(std::chrono::milliseconds limit,
                                               const std::function<std::string()>& work) {
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(ends[0]);
    const std::string report = work();
    for (std::size_t at = 0; at < report.size();) {
      ssize_t n = ::write(ends[1], report.data() + at, report.size() - at);
      if (n <= 0) ::_exit(2);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);  // no destructors of the parent's objects run here
  }
  ::close(ends[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string report;
  bool ended = false;
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{.fd = ends[0], .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n > 0) {
      report.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      ended = true;
    } else if (errno != EINTR) {
      break;  // killed below like a child out of time
    }
  }
  ::close(ends[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return report;
}

}  // namespace halvek::testing
