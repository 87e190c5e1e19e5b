// Windows entry point: the arguments arrive as UTF-16 and become UTF-8 here.
#include <string>
#include <vector>

#include "app/launcher.h"
#include "platform/windows/wide.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(halvek::platform::windows::narrow(argv[i]));
  return halvek::app::launcherMain(std::move(arguments));
}
