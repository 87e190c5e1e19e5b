#pragma once

#include <utility>

#include "base/result.h"

namespace halvek::app {

// The fatal-error convention: the text to standard error, status 2, at once.
[[noreturn]] void fatal(const Error& error);

// The value, or the fatal end of the process with its error.
template <class T>
T orFatal(Result<T> result) {
  if (!result) fatal(result.error());
  return std::move(*result);
}

}  // namespace halvek::app
