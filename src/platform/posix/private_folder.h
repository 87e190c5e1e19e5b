// Whose a folder is: the check of every folder the launcher keeps its own
// files in (the browser profile, the release folder).
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/result.h"

namespace halvek::platform::posix {

// An error unless the running user (the effective uid) owns the folder whose
// status this is: another user's folder, reached through a link, say, is not
// ours to keep anything in.
Result<void> ownFolder(const struct stat& info, const std::string& path);

}  // namespace halvek::platform::posix
