// Whether the client on disk may be started, and the command that starts it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace halvek::install {

struct LaunchCommand {
  std::string program;
  std::vector<std::string> arguments;
  std::string workingFolder;  // empty: not set yet
};

// The approved, complete x64 client of a game root, ready to start and
// connect to the game server at that IPv4 address.
Result<LaunchCommand> localClient(const std::string& gameRoot, const std::string& gameServer);

// No error when the file is a PE image for x64.
Result<void> checkArch(const std::string& path);

// The command for a client executable, without a working folder.
Result<LaunchCommand> gameCommand(const std::string& executable, const std::string& gameServer);

}  // namespace halvek::install
