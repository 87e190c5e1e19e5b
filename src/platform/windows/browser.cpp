#include "platform/browser.h"

#include "platform/environment.h"

namespace halvek::platform {

std::vector<BrowserPlace> browserPlaces() {
  std::vector<BrowserPlace> places;
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    places.push_back({environmentVariable(variable).value_or(""),
                      {"Microsoft", "Edge", "Application", "msedge.exe"}});
  }
  return places;
}

ProcessSpec defaultBrowserCommand(const std::string& address) {
  return ProcessSpec{.program = "rundll32.exe",
                     .arguments = {"url.dll,FileProtocolHandler", address}};
}

}  // namespace halvek::platform
