// UTF-8 <-> UTF-16 at the Windows API boundary; nothing else converts.
#pragma once

#include <string>
#include <string_view>

namespace halvek::platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The name to hand a file-system call for a UTF-8 path. Made absolute and
// resolved by GetFullPathNameW, the very step Windows applies to a plain path
// (current folder, "." and "..", "/" to "\", trailing dots and spaces of the
// last element), then given the extended-length prefix, \\?\C:\... or
// \\?\UNC\server\share\..., which names the same file with no MAX_PATH limit.
// Done for every length: one way for short and long paths alike. A path
// already in \\?\ or \\.\ form, or one that resolves to a device (NUL, COM1),
// is passed as it is; an empty path stays empty and fails at the call.
std::wstring fileSystemPath(std::string_view utf8);

// The text of a Windows error code, in UTF-8, without the trailing line break.
std::string errorText(unsigned long code);

}  // namespace halvek::platform::windows
