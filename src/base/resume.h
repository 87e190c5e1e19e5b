// The names of downloads' temporary files, by which a later run finds what
// it may continue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvek::base {

// The start of the name of a download's temporary file for the content with
// this digest (hex text): ".halvek-", the whole digest and "-"; a unique part
// follows. A later run finds what it may continue by this name.
std::string downloadTemporaryName(std::string_view digestText);
inline constexpr std::string_view downloadTemporaryPrefix = ".halvek-";
// Launchers before this one named a temporary by the digest's first 16 hex
// digits alone, which two objects can share: such a name is still read, for
// one release, but never made.
std::string digestStartTemporaryName(std::string_view digestText);
// Whether a name has one of those forms (whatever the digest).
bool isDownloadTemporaryName(std::string_view name);
// Whether a name of one of those forms carries the whole digest.
bool namesWholeDigest(std::string_view name);

}  // namespace halvek::base
