/*
 * Holds the process-wide objects behind accessor functions and implements the one-shot signal and
 * the holder of the window process. The signal pairs a flag under a mutex with a condition
 * variable, so a waiter that comes late still finds it fired.
 */
#include "app/process_state.h"

namespace halvek::app {
namespace {

// Set up before the entry point runs, in this order.
const MonotonicClock::time_point startInstant = MonotonicClock::now();
OneShotSignal windowClosedSignal;

WindowProcess theWindowProcess;
std::atomic<std::int32_t> restartingFlag{0};
std::atomic<std::int64_t> lastSeenNanoseconds{0};

}  // namespace

MonotonicClock::time_point processStart() { return startInstant; }
std::chrono::nanoseconds sinceStart() { return MonotonicClock::now() - startInstant; }

void OneShotSignal::fire() {
  {
    std::lock_guard lock(mutex_);
    fired_ = true;
  }
  changed_.notify_all();
}

bool OneShotSignal::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

bool OneShotSignal::waitFor(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and after each wakeup, so an earlier fire returns true
  // at once and a spurious wakeup does not end the wait.
  return changed_.wait_for(lock, limit, [this] { return fired_; });
}

void WindowProcess::set(platform::Process process) {
  if (set_.load()) return;
  process_.emplace(std::move(process));
  // Stored last, so that a thread that reads true also sees the finished process_.
  set_.store(true);
}

bool WindowProcess::isSet() const { return set_.load(); }

void WindowProcess::terminate() {
  if (set_.load()) process_->terminate();
}

std::optional<std::uint32_t> WindowProcess::wait() {
  if (!set_.load()) return std::nullopt;
  auto status = process_->wait();
  // A failed wait looks the same to the caller as no window.
  if (!status) return std::nullopt;
  return *status;
}

OneShotSignal& windowClosed() { return windowClosedSignal; }
WindowProcess& windowProcess() { return theWindowProcess; }
std::atomic<std::int32_t>& restarting() { return restartingFlag; }
std::atomic<std::int64_t>& lastSeen() { return lastSeenNanoseconds; }

}  // namespace halvek::app
