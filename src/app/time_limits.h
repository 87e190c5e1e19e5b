// The launcher's own time limits: the window rule, the page-silence watch and
// the retries of removing a file that may still be in use (the moved-from
// download, an earlier self-update's files). The shipped executable
// keeps the behaviour's values; the test kit may replace each at start-up with
// a HALVEK_* variable, so that a test sets the limit its case needs instead of
// racing the product's.
#pragma once

#include "control/window_host.h"
#include "install/game_folder.h"

namespace halvek::app {

struct TimeLimits {
  control::WatchTimes watch;         // HALVEK_SHORT_WINDOW_MS, HALVEK_AFTER_SHORT_WINDOW_MS,
                                     // HALVEK_DEFAULT_BROWSER_MS, HALVEK_WATCH_TICK_MS
  install::RemovalRetries removal;  // HALVEK_REMOVAL_ATTEMPTS, 500 ms apart
};

// Read once, like the build settings.
const TimeLimits& timeLimits();

}  // namespace halvek::app
