// Continuing a download from the bytes an earlier attempt kept: the request
// asks for the rest ("Range: bytes=N-"), and the answer decides how its body
// is used. Whatever is continued, the whole file's size and digest still
// decide whether it is accepted.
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

// The Range header's value for the rest after kept bytes.
std::string rangeFrom(std::uint64_t kept);

// Whether a Content-Range ("bytes 100-199/200") starts exactly at the offset.
bool rangeStartsAt(std::string_view contentRange, std::uint64_t offset);

enum class Continuation {
  append,     // a 206 starting exactly at the kept length: its body follows the kept bytes
  fromStart,  // a 200: its body is the whole file, written from the start over the kept bytes
  askWhole,   // a 416, a range elsewhere or any other answer: the kept bytes go, the whole is asked again
};
Continuation continuationOf(int status, std::string_view contentRange, std::uint64_t kept);

}  // namespace halvek::base
