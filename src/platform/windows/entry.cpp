// Windows entry point: the arguments arrive as UTF-16 and become UTF-8 here.
#include <windows.h>

#include <string>
#include <vector>

#include "app/launcher.h"
#include "platform/windows/wide.h"

int wmain(int argc, wchar_t** argv) {
  // Before anything loads a DLL: whatever is loaded by name later (by us, or
  // inside a library we link) comes from System32, never from the launcher's
  // folder, where a download may have left a DLL of the same name.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(halvek::platform::windows::narrow(argv[i]));
  return halvek::app::launcherMain(std::move(arguments));
}
