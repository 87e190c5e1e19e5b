// Showing the page: an application-mode Edge window (natively a Chromium-family
// browser) or the default browser, and ending the launcher when the window is
// closed or the page falls silent.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "result.h"

namespace halvek::control {

// No error when a window was started or the default browser was asked to open
// the address; otherwise the error of starting the hand-over program.
Result<void> openBrowser(const std::string& address);

}  // namespace halvek::control
