// Windows entry point: the arguments arrive as UTF-16 and become UTF-8 here.
#include "platform/windows/wide.h"
#include "publish_main.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(halvek::platform::windows::narrow(argv[i]));
  return halvek::publish::publishMain(arguments);
}
