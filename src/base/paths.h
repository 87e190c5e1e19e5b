// Joining and comparing the launcher's paths. Compared paths are cleaned first
// and then matched without regard to letter case, as Windows matches names.
#pragma once

#include <string>
#include <string_view>

namespace halvek::base {

// folder + the system's separator + name.
std::string joinPath(std::string_view folder, std::string_view name);
// The same for a "/"-separated relative path, each "/" turned into the
// system's separator.
std::string joinRelative(std::string_view folder, std::string_view relative);

// The folder part of a path (everything before its last separator).
std::string folderOf(std::string_view path);
// The last element of a path.
std::string nameOf(std::string_view path);

// Redundant separators and "." elements removed, no trailing separator (except
// for a root), separators in the system's own form.
std::string cleanPath(std::string_view path);

// Cleaned, then equal without regard to letter case.
bool samePath(std::string_view a, std::string_view b);

}  // namespace halvek::base
