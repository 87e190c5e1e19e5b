// Time left until a deadline, in the whole milliseconds the systems' waits take.
#pragma once

#include <algorithm>
#include <chrono>

namespace halvek::platform {

// Rounded up, so that a wait never ends just before the deadline; kept within
// [least, 2^30], a bound every system's wait accepts.
inline int remainingMs(std::chrono::steady_clock::time_point deadline, int least = 0) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, least, 1 << 30));
}

// For poll-like waits, where -1 waits without end: the time_point::max()
// deadline that means "no deadline".
inline int pollTimeoutMs(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  return remainingMs(deadline);
}

}  // namespace halvek::platform
