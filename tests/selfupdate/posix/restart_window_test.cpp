// The restart's hand-over of the browser window, with a real child process in
// the window's place.
#include <gtest/gtest.h>

#include <thread>

#include "selfupdate/restart.h"

namespace halvek::selfupdate {
namespace {

using Clock = std::chrono::steady_clock;

platform::Process sleeper() {
  auto process = platform::Process::start({.program = "/bin/sleep", .arguments = {"30"}});
  EXPECT_TRUE(process) << process.error().message;
  return std::move(*process);
}

TEST(RestartWindow, TheWindowIsEndedAfterRestartingIsSetAndWaitedFor) {
  app::restarting().store(0);
  app::WindowProcess window;
  window.set(sleeper());
  app::OneShotSignal closed;
  int restartingWhenClosed = -1;
  // The window waiter: sees the process end and reports it.
  std::thread waiter([&] {
    window.wait();
    restartingWhenClosed = app::restarting().load();
    closed.fire();
  });
  auto start = Clock::now();
  endWindowForRestart(window, closed);
  auto took = Clock::now() - start;
  waiter.join();
  EXPECT_EQ(restartingWhenClosed, 1);
  EXPECT_TRUE(closed.fired());
  EXPECT_GE(took, afterWindowPause);
  EXPECT_LT(took, windowCloseLimit);
}

TEST(RestartWindow, AWindowNeverSeenClosingDelaysTheRestartByTheLimitAndThePause) {
  app::WindowProcess window;
  window.set(sleeper());
  app::OneShotSignal closed;  // nobody watches this window
  auto start = Clock::now();
  endWindowForRestart(window, closed);
  EXPECT_GE(Clock::now() - start, windowCloseLimit + afterWindowPause);
  EXPECT_TRUE(window.wait().has_value());  // it was terminated all the same
}

TEST(RestartWindow, WithoutAWindowThereIsNothingToWaitFor) {
  app::restarting().store(0);
  app::WindowProcess window;
  app::OneShotSignal closed;
  auto start = Clock::now();
  endWindowForRestart(window, closed);
  EXPECT_EQ(app::restarting().load(), 1);
  EXPECT_LT(Clock::now() - start, afterWindowPause);
}

}  // namespace
}  // namespace halvek::selfupdate
