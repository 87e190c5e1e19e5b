// A signal that fires at most once and can be waited for with a limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvek::base {

// Fired by one task, waited for by others; every member takes the one lock.
class OneShotSignal {
 public:
  void fire() {
    {
      std::lock_guard lock(mutex_);
      fired_ = true;
    }
    changed_.notify_all();
  }

  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

  // True when the signal fired within the limit.
  bool waitFor(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return fired_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool fired_ = false;
};

}  // namespace halvek::base
