// A queue without buffer between one producer and several consumers: a send
// completes only when a consumer has taken the item.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace halvek::sync {

// The feeding task sends, the workers receive; all state is under one lock.
template <class T>
class Handoff {
 public:
  // Blocks until a consumer takes the item.
  void send(T item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !offered_; });
    offered_ = std::move(item);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !offered_; });
  }

  // The next item, or nothing once the hand-off is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return offered_.has_value() || closed_; });
    if (!offered_) return std::nullopt;
    std::optional<T> item = std::move(offered_);
    offered_.reset();
    changed_.notify_all();
    return item;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> offered_;
  bool closed_ = false;
};

}  // namespace halvek::sync
