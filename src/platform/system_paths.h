// Where this program and its per-user folders are.
#pragma once

#include <string>

#include "base/result.h"

namespace halvek::platform {

// The running executable's path with symbolic links resolved.
Result<std::string> executablePath();

// Whether the service publishes launcher builds for this system to update
// to: the Windows build only.
bool launcherBuildsPublished();

// The user's cache folder: %LocalAppData% on Windows; $XDG_CACHE_HOME, else
// $HOME/.cache, natively. An error when it cannot be determined.
Result<std::string> userCacheFolder();

}  // namespace halvek::platform
