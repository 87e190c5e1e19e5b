/*
 * Turns a LaunchCommand into a running process; runGame also waits for it and makes any status but
 * 0 an error worded by exitStatusText.
 */
#include "install/game_launch.h"

#include <charconv>

namespace halvek::install {

Result<platform::Process> startGame(const LaunchCommand& command) {
  return platform::startWindowsProgram({.program = command.program,
                                        .arguments = command.arguments,
                                        .workingFolder = command.workingFolder});
}

Result<void> runGame(const LaunchCommand& command) {
  auto process = startGame(command);
  if (!process) return fail(process.error());
  auto status = process->wait();
  if (!status) return fail(status.error());
  if (*status != 0) return fail(exitStatusText(*status));
  return {};
}

std::string exitStatusText(std::uint32_t status) {
  if (status < 65536) return "exit status " + std::to_string(status);
  // Eight hex digits at most, and to_chars writes no terminator, so end.ptr marks the end: 65536
  // gives "exit status 0x10000".
  char hex[16];
  auto end = std::to_chars(hex, hex + sizeof hex, status, 16);
  return "exit status 0x" + std::string(hex, end.ptr);
}

}  // namespace halvek::install
