// Showing the page: an application-mode Edge window (natively a Chromium-family
// browser) or the default browser, and ending the launcher when the window is
// closed or the page falls silent.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "control/session_state.h"
#include "platform/process.h"

namespace halvek::control {

// The watchdog's durations. The defaults are the product's; tests shorten them.
struct WatchTimes {
  // A window that was open longer than this ends the launcher when it closes.
  std::chrono::milliseconds shortWindow = std::chrono::seconds(8);
  // Interval of the inactivity checks, the first one a tick after the watch starts.
  std::chrono::milliseconds tick = std::chrono::seconds(10);
  // Silence allowed after a short-lived window (or one that ended during a restart).
  std::chrono::milliseconds afterShortWindow = std::chrono::seconds(150);
  // Silence allowed when the page went to the default browser.
  std::chrono::milliseconds defaultBrowser = std::chrono::seconds(600);
};

// No error when a window was started or the default browser was asked to open
// the address; otherwise the error of preparing what the browser is given (see
// platform::browserAddress) or of starting the hand-over program.
Result<void> openBrowser(SessionState& session, const std::string& address, const WatchTimes& times = {});

// The path of the window's browser executable, or the empty text.
std::string findEdge();

// Starts the window's browser, records it as the session's window and starts
// the window waiter. False when it could not be started; nothing changes then.
bool startWindow(SessionState& session, const platform::ProcessSpec& command, const WatchTimes& times = {});

// The window waiter: waits for the window to end, fires windowClosed, then
// ends the launcher when the window had been open long enough and no restart
// is under way, or else leaves the page to the inactivity watch.
void waitForWindow(SessionState& session, const WatchTimes& times = {});

// The inactivity watch: every tick, ends the launcher (and its window) once
// the page has been silent longer than the limit, unless a restart is under way.
[[noreturn]] void watchPage(SessionState& session, std::chrono::milliseconds limit,
                            std::chrono::milliseconds tick = WatchTimes{}.tick);

inline constexpr std::chrono::seconds windowCloseLimit{5};
inline constexpr std::chrono::milliseconds afterWindowPause{700};

// Before a restart: marks the session as restarting, so that the window's end
// no longer ends the process, then terminates the window, if there is one, and
// gives it up to 5 s to be seen closing and 700 ms more to let go of its files.
void endWindowForRestart(SessionState& session, std::chrono::milliseconds closeLimit = windowCloseLimit,
                         std::chrono::milliseconds pause = afterWindowPause);

// The two decisions, on given readings. `lastSeen` is in nanoseconds since
// start, as the control server writes it; being exactly at a limit is not past it.
bool pageSilentTooLong(std::chrono::nanoseconds sinceStart, std::int64_t lastSeen,
                       std::chrono::milliseconds limit);
bool windowOpenLongEnough(std::chrono::nanoseconds open, std::chrono::milliseconds shortWindow);

}  // namespace halvek::control
