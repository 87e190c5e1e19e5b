/*
 * Checks that a wait times out before the signal is fired, succeeds once another thread fires it,
 * and still succeeds afterwards without waiting.
 */
#include "base/one_shot_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace halvek::base {
namespace {

TEST(OneShotSignal, FiresOnceAndWakesWaiters) {
  OneShotSignal signal;
  EXPECT_FALSE(signal.waitFor(std::chrono::milliseconds(20)));
  std::thread firing([&] { signal.fire(); });
  EXPECT_TRUE(signal.waitFor(std::chrono::seconds(10)));
  firing.join();
  EXPECT_TRUE(signal.fired());
  EXPECT_TRUE(signal.waitFor(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace halvek::base
