// The values through which the page's window, the control server, the
// watchdog and a restart coordinate. The launcher makes one for the whole
// process; tests make fresh ones.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/one_shot_signal.h"
#include "platform/process.h"

namespace halvek::control {

using MonotonicClock = std::chrono::steady_clock;

// The browser window's process: set at most once, before serving begins, by
// the task that starts the window; waited for by the window waiter alone;
// terminated by any task (exit, inactivity, restart).
class WindowProcess {
 public:
  // Takes the process; later calls are ignored.
  void set(platform::Process process);
  bool isSet() const;
  // Terminates it if set; a second termination is harmless.
  void terminate();
  // Waits for the window's end; only the window waiter calls this.
  std::optional<std::uint32_t> wait();

 private:
  std::atomic<bool> set_{false};
  std::optional<platform::Process> process_;
};

// Shared by the control server's request tasks (lastSeen), the window waiter
// and inactivity watch (all of it), and a restart (restarting, window).
struct SessionState {
  const MonotonicClock::time_point start = MonotonicClock::now();
  base::OneShotSignal windowClosed;
  WindowProcess window;
  std::atomic<std::int32_t> restarting{0};
  std::atomic<std::int64_t> lastSeen{0};  // nanoseconds since start, of the latest page request

  std::chrono::nanoseconds sinceStart() const { return MonotonicClock::now() - start; }
};

}  // namespace halvek::control
