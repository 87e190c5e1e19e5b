// Building a Windows command line so that the child's CommandLineToArgvW (and
// the C runtime's parser) gives back exactly the arguments we meant.
#pragma once

#include <string>
#include <vector>

namespace halvek::platform::windows {

std::wstring quoteArgument(const std::wstring& argument);
std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace halvek::platform::windows
