#include <thread>

#include "base/task.h"

#include "control/window_host.h"
#include "platform/console.h"

namespace halvek::control {

bool pageSilentTooLong(std::chrono::nanoseconds sinceStart, std::int64_t lastSeen,
                       std::chrono::milliseconds limit) {
  return sinceStart - std::chrono::nanoseconds(lastSeen) > limit;
}

bool windowOpenLongEnough(std::chrono::nanoseconds open, std::chrono::milliseconds shortWindow) {
  return open > shortWindow;
}

void waitForWindow(SessionState& session, const WatchTimes& times) {
  const auto opened = MonotonicClock::now();
  (void)session.window.wait();  // however it ended, the window is gone
  session.windowClosed.fire();
  if (windowOpenLongEnough(MonotonicClock::now() - opened, times.shortWindow) && session.restarting.load() == 0) {
    platform::exitProcess(0);
  }
  // A window that vanished at once may have been handed to a browser already
  // running, so the page may still be open: let its silence decide.
  if (!base::startTask([&session, times] { watchPage(session, times.afterShortWindow, times.tick); })) {
    // Nothing could watch the page's silence: end as a closed window would.
    if (session.restarting.load() == 0) platform::exitProcess(0);
  }
}

void watchPage(SessionState& session, std::chrono::milliseconds limit, std::chrono::milliseconds tick) {
  auto next = MonotonicClock::now();
  for (;;) {
    next += tick;
    std::this_thread::sleep_until(next);
    if (pageSilentTooLong(session.sinceStart(), session.lastSeen.load(), limit) && session.restarting.load() == 0) {
      session.window.terminate();
      platform::exitProcess(0);
    }
  }
}

void endWindowForRestart(SessionState& session, std::chrono::milliseconds closeLimit,
                         std::chrono::milliseconds pause) {
  session.restarting.store(1);
  if (!session.window.isSet()) return;
  session.window.terminate();
  (void)session.windowClosed.waitFor(closeLimit);
  std::this_thread::sleep_for(pause);
}

}  // namespace halvek::control
