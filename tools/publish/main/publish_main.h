#pragma once

#include <string>
#include <vector>

namespace halvek::publish {

// The whole program, given its arguments as UTF-8 (the program name first);
// returns the exit status.
int publishMain(const std::vector<std::string>& arguments);

}  // namespace halvek::publish
