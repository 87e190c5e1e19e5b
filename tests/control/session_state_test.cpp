/*
 * Checks that the time since a session's start covers a 2 ms sleep, does not shrink between
 * readings, and begins no later than now.
 */
#include "control/session_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace halvek::control {
namespace {

using namespace std::chrono_literals;

TEST(SessionStart, DurationsSinceStartOnlyGrow) {
  const SessionState session;
  std::this_thread::sleep_for(2ms);
  auto first = session.sinceStart();
  auto second = session.sinceStart();
  EXPECT_GE(first, 2ms);
  EXPECT_GE(second, first);
  EXPECT_LE(session.start, MonotonicClock::now());
}

}  // namespace
}  // namespace halvek::control
