// Waiting in a test for something another process or task does: the test
// looks for the event itself, however long it takes on a slow or loaded
// machine. The limit is only there to turn a hang into a failure well before
// the test program's own timeout; no verdict may depend on it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace halvek::testing {

inline constexpr std::chrono::minutes eventLimit{3};

// True once happened() is; false only when the limit passed without it.
inline bool awaitEvent(const std::function<bool()>& happened, std::chrono::milliseconds limit = eventLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (happened()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace halvek::testing
