#include "install/game_launch.h"

#include <charconv>

namespace halvek::install {

Result<platform::Process> startGame(const LaunchCommand& command) {
  return platform::startWindowsProgram({.program = command.program,
                                        .arguments = command.arguments,
                                        .workingFolder = command.workingFolder});
}

std::string exitStatusText(std::uint32_t status) {
  if (status < 65536) return "exit status " + std::to_string(status);
  char hex[16];
  auto end = std::to_chars(hex, hex + sizeof hex, status, 16);
  return "exit status 0x" + std::string(hex, end.ptr);
}

}  // namespace halvek::install
