// Replacing the launcher with a newer build published beside the mirrors.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/progress_sink.h"
#include "base/result.h"
#include "install/game_folder.h"
#include "selfupdate/update_feed.h"

namespace halvek::selfupdate {

struct UpdateConfig {
  std::string launcherVersion;  // the running build's, a decimal integer
  bool updatedRun = false;      // this run was started by a self-update
  // The running executable as found at start-up: after the swap the system may
  // name the moved-aside file instead.
  Result<std::string> selfPath;
};

// Checks the update feed and, when a newer build is offered, downloads and
// verifies it and swaps it in beside the running executable. True when a new
// executable is now in place; false when no update was due or possible.
Result<bool> selfUpdate(const UpdateChannel& channel, const UpdateConfig& config, base::ProgressSink& progress);

// What a restart that could not start the new build says on standard error
// before it ends with status 1, followed by the system's reason.
inline constexpr std::string_view restartFailedText = "Не удалось запустить новую версию лаунчера: ";

// Calls endWindow (which lets go of the page's window), ends this process and
// starts the new launcher at self (the path found at start-up) with
// "--updated". Does not return when it succeeds; an error only when it could
// not begin.
Result<void> restartSelf(const Result<std::string>& self, const std::function<void()>& endWindow);

// Removes the leftovers of an earlier self-update; one still held is retried
// in the background as the retries say. Returns at once.
void cleanupUpdate(const install::RemovalRetries& retries);

}  // namespace halvek::selfupdate
