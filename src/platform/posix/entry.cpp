// Native entry point: arguments arrive as UTF-8 bytes already.
#include <signal.h>

#include <string>
#include <vector>

#include "app/launcher.h"

int main(int argc, char** argv) {
  // A reader of our output that went away (`halvek --diagnose | true`) is a
  // failed write, not the end of the launcher; children get the default back.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv, argv + argc);
  return halvek::app::launcherMain(std::move(arguments));
}
