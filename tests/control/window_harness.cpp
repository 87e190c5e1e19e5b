// Runs the window host in a process of its own, so that tests can watch it end
// the process. Usage:
//   halvek-window-harness ADDRESS [--short-window-ms N] [--tick-ms N]
//       [--after-short-window-ms N] [--default-browser-ms N] [--restarting]
//       [--ping-for-ms N] [--stay-ms N]
// Durations not given keep the product's values. It prints "window" or
// "default browser" once the page is handed over and "closed" when
// windowClosed fires; "--ping-for-ms" stands in for the page's requests for
// that long after start. If nothing ends it first it exits with status 3 once
// the stay is over, counted from the window's close (from the hand-over when
// there is no window; default 5 minutes, the outer limit of a test that waits
// for the launcher to end); a failed hand-over prints the error and exits with 2.
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "control/session_state.h"
#include "control/window_host.h"
#include "platform/console.h"

namespace {

using namespace halvek;
using std::chrono::milliseconds;

constexpr int notEnded = 3;

// Never destroyed: the waiter and the watch may still use it when the process ends.
control::SessionState& session = *new control::SessionState;

milliseconds parseMilliseconds(const char* text) { return milliseconds(std::strtoll(text, nullptr, 10)); }

// The last request is noted at the end of the span or later, however late
// this thread runs: silence never starts before it.
void pingFor(milliseconds span) {
  const auto until = control::MonotonicClock::now() + span;
  while (control::MonotonicClock::now() < until) {
    session.lastSeen.store(session.sinceStart().count());
    std::this_thread::sleep_for(milliseconds(20));
  }
  session.lastSeen.store(session.sinceStart().count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    platform::writeStandardError("usage: halvek-window-harness ADDRESS [options]\n");
    return 2;
  }
  const std::string address = argv[1];
  control::WatchTimes times;
  milliseconds pinging{0};
  milliseconds stay = std::chrono::minutes(5);
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--restarting") {
      session.restarting.store(1);
      continue;
    }
    if (i + 1 >= argc) {
      platform::writeStandardError("missing value of " + std::string(option) + "\n");
      return 2;
    }
    const milliseconds value = parseMilliseconds(argv[++i]);
    if (option == "--short-window-ms") times.shortWindow = value;
    else if (option == "--tick-ms") times.tick = value;
    else if (option == "--after-short-window-ms") times.afterShortWindow = value;
    else if (option == "--default-browser-ms") times.defaultBrowser = value;
    else if (option == "--ping-for-ms") pinging = value;
    else if (option == "--stay-ms") stay = value;
    else {
      platform::writeStandardError("unknown option " + std::string(option) + "\n");
      return 2;
    }
  }

  if (pinging.count() > 0) {
    session.lastSeen.store(session.sinceStart().count());
    std::thread(pingFor, pinging).detach();
  }
  if (auto opened = control::openBrowser(session, address, times); !opened) {
    platform::writeStandardError(opened.error().message + "\n");
    platform::exitProcess(2);
  }
  const bool window = session.window.isSet();
  platform::writeStandardOutput(window ? "window\n" : "default browser\n");
  if (window) {
    if (!session.windowClosed.waitFor(std::chrono::minutes(10))) platform::exitProcess(notEnded);
    platform::writeStandardOutput("closed\n");
  }
  std::this_thread::sleep_for(stay);
  platform::exitProcess(notEnded);
}
