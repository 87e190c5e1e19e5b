// UTF-8 <-> UTF-16 at the Windows API boundary; nothing else converts.
#pragma once

#include <string>
#include <string_view>

namespace halvek::platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The text of a Windows error code, in UTF-8, without the trailing line break.
std::string errorText(unsigned long code);

}  // namespace halvek::platform::windows
