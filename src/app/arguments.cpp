/*
 * Strips the launcher's own leading switches, then picks the mode from what has moved up to place
 * 1, so consumeSwitches has to run before chooseMode.
 */
#include "app/arguments.h"

#include "base/names.h"

namespace halvek::app {

LaunchSwitches consumeSwitches(std::vector<std::string>& arguments) {
  LaunchSwitches switches;
  while (arguments.size() >= 2) {
    const std::string& first = arguments[1];
    if (first == base::updatedSwitch) {
      switches.updatedRun = true;
    } else if (first.starts_with(base::movedSwitch)) {
      switches.movedFrom = first.substr(base::movedSwitch.size());
    } else {
      break;
    }
    // The erase invalidates first, which refers into the vector; the path was copied out by
    // substr, and the next round binds first anew.
    arguments.erase(arguments.begin() + 1);
  }
  return switches;
}

Mode chooseMode(const std::vector<std::string>& arguments, bool personal) {
  if (arguments.size() < 2) return Mode::userInterface;
  const std::string& name = arguments[1];
  if (name == "--diagnose") return Mode::diagnose;
  if (name == "--verify") return Mode::verify;
  if (personal && name == "--play") return Mode::play;
  if (personal && name == "--sync") return Mode::sync;
  return Mode::none;
}

}  // namespace halvek::app
