// The one question of the path rule that only the system can answer.
#pragma once

#include <string_view>

namespace halvek::platform {

// Whether the system takes this single path element (a reserved device name
// followed by a dot and more, such as "con.txt") for a device. Windows asks
// its own full-path resolution; other systems have no devices by name and
// answer yes, which refuses such names everywhere.
bool namesDevice(std::string_view element);

}  // namespace halvek::platform
