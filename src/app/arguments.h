// The argument pre-pass and the mode choice.
#pragma once

#include <string>
#include <vector>

namespace halvek::app {

// The internal switches with which the launcher starts itself.
struct LaunchSwitches {
  bool updatedRun = false;  // "--updated": started by a self-update
  std::string movedFrom;    // "--moved=PATH": started by a relocation; empty otherwise
};

// Consumes the leading "--updated" and "--moved=" switches from arguments
// (argument 0 is the program and stays); stops at the first other argument.
LaunchSwitches consumeSwitches(std::vector<std::string>& arguments);

enum class Mode { userInterface, play, sync, diagnose, verify, none };

// Chooses by argument 1 alone, exactly and case-sensitively. "--play" and
// "--sync" exist only in personal mode.
Mode chooseMode(const std::vector<std::string>& arguments, bool personal);

}  // namespace halvek::app
