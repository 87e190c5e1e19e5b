// The names of downloads' temporary files, by which a later run finds what
// it may continue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvek::base {

// The start of the name of a download's temporary file for the content with
// this digest (hex text): ".halvek-", its first 16 hex digits and "-"; a
// unique part follows. A later run finds what it may continue by this name.
std::string downloadTemporaryName(std::string_view digestText);
inline constexpr std::string_view downloadTemporaryPrefix = ".halvek-";
// Whether a name has that form (whatever the digest).
bool isDownloadTemporaryName(std::string_view name);

}  // namespace halvek::base
