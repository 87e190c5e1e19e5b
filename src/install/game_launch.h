// Starting the game client and describing how it ended.
#pragma once

#include <cstdint>
#include <string>

#include "install/client_check.h"
#include "platform/process.h"

namespace halvek::install {

// Starts the client with its standard streams on the null device; it inherits
// the launcher's environment and outlives it.
Result<platform::Process> startGame(const LaunchCommand& command);

// Starts the client and waits for its end: success only for exit status 0,
// else the platform's text for a failed start or the exit-status text.
Result<void> runGame(const LaunchCommand& command);

// "exit status N": decimal below 65,536, "0x..." hexadecimal from there up.
std::string exitStatusText(std::uint32_t status);

}  // namespace halvek::install
