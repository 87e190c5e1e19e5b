// What differs by system in showing the page: where the browser of the
// application-mode window may be installed, which program hands an address
// to the user's default browser, and what address the browser is given. The
// choice between them is made elsewhere.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace halvek::platform {

// One place where the window's browser may be: a folder and the path elements
// of the executable below it. An empty folder is one the system cannot name.
struct BrowserPlace {
  std::string folder;
  std::vector<std::string> below;
};

// Every place, in the order they are to be tried.
std::vector<BrowserPlace> browserPlaces();

// The hand-over program, found through the system's search path, with the
// arguments that make it open the address in the default browser.
ProcessSpec defaultBrowserCommand(const std::string& address);

// What to put on the browser's command line for the page at `pageAddress`,
// whose secret prefix must not be readable by other users of the machine.
// Natively, where any user can read another's command line, the file URL of a
// page readable by the user alone that forwards to the page address, written
// into `profileFolder` (created 0700 if missing), or into a new private
// temporary folder when that is empty. On Windows the page address itself.
Result<std::string> browserAddress(const std::string& pageAddress, const std::string& profileFolder);

}  // namespace halvek::platform
