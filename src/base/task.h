// Starting a task of its own for work that outlives its caller. The system
// may refuse a thread (at its thread limit); that is an error with a text for
// the caller, never the end of the process.
#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/result.h"

namespace halvek::base {

inline constexpr const char* taskNotStartedText = "Не удалось запустить задачу: ";

// Runs work on a new detached thread.
template <class Work>
Result<void> startTask(Work&& work) {
  try {
    std::thread(std::forward<Work>(work)).detach();
    return {};
  } catch (const std::system_error& error) {
    return fail(std::string(taskNotStartedText) + error.what());
  }
}

}  // namespace halvek::base
