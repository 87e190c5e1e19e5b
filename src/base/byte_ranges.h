// The wording of Range requests and of the Content-Range answers to them, in
// one place for every request that asks for part of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvek::base {

// The Range header's value for bytes first to last, or from first to the end.
std::string rangeHeader(std::uint64_t first, std::optional<std::uint64_t> last = std::nullopt);

// The "bytes A-B/size" a server answers to a closed range, exactly.
std::string contentRangeOf(std::uint64_t first, std::uint64_t last, std::uint64_t size);

// Whether a Content-Range ("bytes 100-199/200") starts exactly at the offset.
bool rangeStartsAt(std::string_view contentRange, std::uint64_t offset);

// How the answer to a request of the rest after kept bytes is used.
enum class Continuation {
  append,     // a 206 starting exactly at the kept length: its body follows the kept bytes
  fromStart,  // a 200: its body is the whole file, written from the start over the kept bytes
  askWhole,   // a 416, a range elsewhere or any other answer: the kept bytes go, the whole is asked again
};
Continuation continuationOf(int status, std::string_view contentRange, std::uint64_t kept);

}  // namespace halvek::base
