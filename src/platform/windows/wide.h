// UTF-8 <-> UTF-16 at the Windows API boundary; nothing else converts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace halvek::platform::windows {

// Texts that only travel (a header, an environment value): anything that is
// not UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// Names, where a substitution would let two different names land on one
// file: nothing unless the text is valid UTF-8 (no stray byte, no overlong
// form, no encoded surrogate).
std::optional<std::wstring> widenExactly(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The name to hand a file-system call for a UTF-8 path. Made absolute and
// resolved by GetFullPathNameW, the very step Windows applies to a plain path
// (current folder, "." and "..", "/" to "\", trailing dots and spaces of the
// last element), then given the extended-length prefix, \\?\C:\... or
// \\?\UNC\server\share\..., which names the same file with no MAX_PATH limit.
// Done for every length: one way for short and long paths alike. A path
// already in \\?\ or \\.\ form, or one that resolves to a device (NUL, COM1),
// is passed as it is; an empty path stays empty and fails at the call. A
// path that is not valid UTF-8 is an error naming it.
Result<std::wstring> fileSystemPath(std::string_view utf8);

// The text of a Windows error code, in UTF-8, without the trailing line break.
std::string errorText(unsigned long code);

}  // namespace halvek::platform::windows
