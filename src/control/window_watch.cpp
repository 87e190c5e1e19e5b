#include <thread>

#include "app/process_state.h"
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

void waitForWindow(const WatchTimes& times) {
  const auto opened = app::MonotonicClock::now();
  (void)app::windowProcess().wait();  // however it ended, the window is gone
  app::windowClosed().fire();
  if (windowOpenLongEnough(app::MonotonicClock::now() - opened, times.shortWindow) &&
      app::restarting().load() == 0) {
    platform::exitProcess(0);
  }
  // A window that vanished at once may have been handed to a browser already
  // running, so the page may still be open: let its silence decide.
  std::thread([times] { watchPage(times.afterShortWindow, times.tick); }).detach();
}

void watchPage(std::chrono::milliseconds limit, std::chrono::milliseconds tick) {
  auto next = app::MonotonicClock::now();
  for (;;) {
    next += tick;
    std::this_thread::sleep_until(next);
    if (pageSilentTooLong(app::sinceStart(), app::lastSeen().load(), limit) &&
        app::restarting().load() == 0) {
      app::windowProcess().terminate();
      platform::exitProcess(0);
    }
  }
}

}  // namespace halvek::control
