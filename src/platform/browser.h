// What differs by system in showing the page: where the browser of the
// application-mode window may be installed, and which program hands an address
// to the user's default browser. The choice between them is made elsewhere.
#pragma once

#include <string>
#include <vector>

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

}  // namespace halvek::platform
