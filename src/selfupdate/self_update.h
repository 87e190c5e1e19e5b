// Replacing the launcher with a newer build published beside the mirrors.
#pragma once

#include "result.h"

namespace halvek::selfupdate {

// Checks the update feed and, when a newer build is offered, downloads and
// verifies it and swaps it in beside the running executable. True when a new
// executable is now in place; false when no update was due or possible.
Result<bool> selfUpdate();

// Ends the window and this process and starts the new launcher with
// "--updated". Does not return when it succeeds; an error only when it could
// not begin.
Result<void> restartSelf();

// Removes the leftovers of an earlier self-update in the background; returns at once.
void cleanupUpdate();

}  // namespace halvek::selfupdate
