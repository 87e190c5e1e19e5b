// The restart's hand-over of the browser window, with a real child process in
// the window's place.
#include <gtest/gtest.h>

#include <thread>

#include "control/session_state.h"
#include "control/window_host.h"

namespace halvek::control {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Far longer than any run of these tests takes: a wait that lasted this long
// was the limit's, not the event's.
constexpr std::chrono::milliseconds patient = 5min;

platform::Process sleeper() {
  auto process = platform::Process::start({.program = "/bin/sleep", .arguments = {"30"}});
  EXPECT_TRUE(process) << process.error().message;
  return std::move(*process);
}

TEST(RestartWindow, TheWindowIsEndedAfterRestartingIsSetAndWaitedFor) {
  SessionState session;
  session.window.set(sleeper());
  int restartingWhenClosed = -1;
  // The window waiter: sees the process end and reports it.
  std::thread waiter([&] {
    session.window.wait();
    restartingWhenClosed = session.restarting.load();
    session.windowClosed.fire();
  });
  auto start = Clock::now();
  endWindowForRestart(session, patient);
  auto took = Clock::now() - start;
  waiter.join();
  EXPECT_EQ(restartingWhenClosed, 1);
  EXPECT_TRUE(session.windowClosed.fired());
  EXPECT_GE(took, afterWindowPause);
  EXPECT_LT(took, patient);  // the close seen ends the wait
}

TEST(RestartWindow, AWindowNeverSeenClosingDelaysTheRestartByTheLimitAndThePause) {
  SessionState session;  // nobody watches this window
  session.window.set(sleeper());
  auto start = Clock::now();
  endWindowForRestart(session);
  EXPECT_GE(Clock::now() - start, windowCloseLimit + afterWindowPause);
  EXPECT_TRUE(session.window.wait().has_value());  // it was terminated all the same
}

TEST(RestartWindow, WithoutAWindowThereIsNothingToWaitFor) {
  SessionState session;
  auto start = Clock::now();
  endWindowForRestart(session, patient, patient);
  EXPECT_EQ(session.restarting.load(), 1);
  EXPECT_LT(Clock::now() - start, patient);
}

}  // namespace
}  // namespace halvek::control
