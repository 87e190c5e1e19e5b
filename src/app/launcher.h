#pragma once

#include <string>
#include <vector>

namespace halvek::app {

// The entry point: pre-pass, mode choice, the chosen mode. Returns the exit status
// of a mode that ends normally; fatal errors end the process themselves.
int launcherMain(std::vector<std::string> arguments);

}  // namespace halvek::app
