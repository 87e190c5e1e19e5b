#pragma once

#include <string_view>

namespace halvek::base {

// The one question of the rule that only the system can answer: whether it takes
// a single element with a reserved device name and more after it ("con.txt")
// for the device. platform::namesDevice is the system's answer.
using DeviceQuery = bool (*)(std::string_view element);

// Whether a slash-separated path may be used as a file name inside a folder the
// launcher owns: relative, inside the folder, a legal Windows name.
bool valid(std::string_view path, DeviceQuery namesDevice);

}  // namespace halvek::base
