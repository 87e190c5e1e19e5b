// The user-interface mode: the personal-mode start-up steps, the listener, the
// page's secret address, the browser window, and serving until the process ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/process_values.h"

namespace halvek::app {

// Does not return: the process ends through the exit action, the window and
// inactivity watch, a restart, a relocation (status 0) or a fatal error.
[[noreturn]] void userInterfaceMode(ProcessValues& values);

// "/" + two lower-case hex digits per byte, high half first + "/".
std::string controlPrefixOf(std::span<const std::uint8_t> bytes);

}  // namespace halvek::app
