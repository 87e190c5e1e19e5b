// Native entry point: arguments arrive as UTF-8 bytes already.
#include <string>
#include <vector>

#include "app/launcher.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return halvek::app::launcherMain(std::move(arguments));
}
