#pragma once

#include <string_view>

namespace halvek::sync {

// Whether a slash-separated path may be used as a file name inside a folder the
// launcher owns: relative, inside the folder, a legal Windows name.
bool valid(std::string_view path);

}  // namespace halvek::sync
