#pragma once

#include "result.h"

namespace halvek::app {

// The fatal-error convention: the text to standard error, status 2, at once.
[[noreturn]] void fatal(const Error& error);

}  // namespace halvek::app
