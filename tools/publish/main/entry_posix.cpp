// Native entry point: arguments arrive as UTF-8 bytes already.
#include <string>
#include <vector>

#include "publish_main.h"

int main(int argc, char** argv) {
  return halvek::publish::publishMain(std::vector<std::string>(argv, argv + argc));
}
