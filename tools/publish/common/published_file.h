// Files a mirror serves while they are being published: each is written under
// a temporary name beside its final one and put in place by one rename, so a
// reader sees the old file or the new one whole.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace halvek::publish {

// Mirrors are read by a web server running as another user.
inline constexpr unsigned publishedMode = 0644;
inline constexpr unsigned publishedFolderMode = 0755;
// Never a name the launcher asks a mirror for.
inline constexpr std::string_view temporaryPrefix = ".halvek-";

// folder/name holds exactly bytes afterwards, mode publishedMode.
Result<void> publishFile(const std::string& folder, const std::string& name, std::string_view bytes);

}  // namespace halvek::publish
