// Where this program and its per-user folders are.
#pragma once

#include <string>
#include <string_view>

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

// The launcher's file name in its install folder, the one its build for this
// system is downloaded by: "Halvek.exe" on Windows, "halvek" natively.
std::string_view installedLauncherName();

}  // namespace halvek::platform
