// The values through which the page's window, the control server, the
// watchdog and a restart coordinate. The launcher makes one for the whole
// process; tests make fresh ones.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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

// Which page action runs, and how the last one ended: what a page opened
// meanwhile follows, and shows once the action is over. Written by the
// request task that holds the action lock, read by the progress requests.
class ActionLog {
 public:
  struct Outcome {
    int status = 0;
    std::string text;  // the answer's body, as the page that asked shows it
  };
  struct View {
    bool running = false;
    std::optional<Outcome> last;  // of the action that ended last, if it gave an answer
  };

  // An action under way; the log says it ended when this goes, with the
  // outcome given to finish, or none when it ended otherwise (it threw).
  class Running {
   public:
    explicit Running(ActionLog& log);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    void finish(Outcome outcome) { outcome_ = std::move(outcome); }

   private:
    ActionLog& log_;
    std::optional<Outcome> outcome_;
  };

  View view() const;

 private:
  void end(std::optional<Outcome> outcome);

  mutable std::mutex mutex_;
  View view_;
};

// Shared by the control server's request tasks (lastSeen, actions), the window waiter
// and inactivity watch (all of it), and a restart (restarting, window).
struct SessionState {
  const MonotonicClock::time_point start = MonotonicClock::now();
  base::OneShotSignal windowClosed;
  WindowProcess window;
  std::atomic<std::int32_t> restarting{0};
  std::atomic<std::int64_t> lastSeen{0};  // nanoseconds since start, of the latest page request
  ActionLog actions;

  std::chrono::nanoseconds sinceStart() const { return MonotonicClock::now() - start; }
};

}  // namespace halvek::control
