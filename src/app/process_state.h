// The values that exist once per process and through which the browser window,
// the control server and a restart coordinate.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/process.h"

namespace halvek::app {

using MonotonicClock = std::chrono::steady_clock;

// The start instant, read only to measure the time since start.
MonotonicClock::time_point processStart();
std::chrono::nanoseconds sinceStart();

// Fires at most once; waiting for it can be limited.
class OneShotSignal {
 public:
  void fire();
  bool fired() const;
  // True when the signal fired within the limit.
  bool waitFor(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool fired_ = false;
};

// The process of the browser window that shows the page: set at most once,
// before serving begins; terminated by exit, inactivity and restart.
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

OneShotSignal& windowClosed();
WindowProcess& windowProcess();
std::atomic<std::int32_t>& restarting();
std::atomic<std::int64_t>& lastSeen();  // nanoseconds since processStart

}  // namespace halvek::app
