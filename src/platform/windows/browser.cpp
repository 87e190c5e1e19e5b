#include "platform/browser.h"

#include <windows.h>

#include "platform/environment.h"
#include "platform/windows/wide.h"

namespace halvek::platform {

std::vector<BrowserPlace> browserPlaces() {
  std::vector<BrowserPlace> places;
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    places.push_back({environmentVariable(variable).value_or(""),
                      {"Microsoft", "Edge", "Application", "msedge.exe"}});
  }
  return places;
}

// The hand-over program from the system folder by its full path: a search
// would look in the launcher's own folder first, where a downloaded
// "rundll32.exe" could sit beside it.
std::string systemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return windows::narrow(name);
  return windows::narrow(std::wstring(folder, n) + L"\\" + name);
}

ProcessSpec defaultBrowserCommand(const std::string& address) {
  return ProcessSpec{.program = systemProgram(L"rundll32.exe"),
                     .arguments = {"url.dll,FileProtocolHandler", address}};
}

// Another user cannot read this user's command lines here.
Result<std::string> browserAddress(const std::string& pageAddress, const std::string&) { return pageAddress; }

}  // namespace halvek::platform
