// The first start from a download folder: the launcher copies itself into its
// install folder "QARN Halvek", starts the copy and ends; the copy removes the
// file it came from.
#pragma once

#include <string>

#include "base/result.h"
#include "install/game_folder.h"

namespace halvek::install {

inline constexpr const char* installFolderName = "QARN Halvek";

// True when a launcher in the folder should move into an install folder: the
// folder is none itself and holds no sign of an installation.
bool needsInstallFolder(const std::string& folder);

// Copies the executable into "QARN Halvek" beside it, under the launcher's
// name for this system (platform::installedLauncherName), folder and copy
// 0755, and returns the copy's path. An existing file by that name that cannot
// be replaced counts as the copy, when it and the folder are the running
// user's; an install folder of another user's is an error, and nothing goes
// into it.
Result<std::string> copyToInstallFolder(const std::string& executable);

// True when a copy in the install folder has been started and this process
// must end now with status 0.
bool relocate();

// Removes the downloaded original after a relocation, when it is safe to.
void removeMovedOriginal(const std::string& movedFrom, const std::string& selfPath,
                         const RemovalRetries& retries = {});

}  // namespace halvek::install
