// Reading one JSON value from text or from a byte source.
//
// Parsing is nlohmann-json's; this adds the launcher's two rules around it: the
// caller says whether text after the first value is ignored or must be white
// space, and a value read from a source must end within a byte limit, so that
// a hostile answer cannot make the reader hold more than that much text.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace halvek::base {

// A parsed document. Objects are kept sorted by key, so a member is found
// quickly even in a large object; document order does not matter to readers.
using Value = nlohmann::json;

// What may follow the first value.
enum class Rest {
  ignored,         // anything, unread
  whiteSpaceOnly,  // white space up to the end, nothing else
};

// Anything that fills a buffer and says how much it wrote, 0 meaning the end
// (an HTTP body, a file reader).
template <class S>
concept ByteSource = requires(S& source, std::span<std::uint8_t> buffer) {
  { source.read(buffer) } -> std::convertible_to<Result<std::size_t>>;
};

namespace detail {

// A source seen through a function pointer, so that the parser is built once.
struct SourceRef {
  void* source;
  Result<std::size_t> (*read)(void*, std::span<std::uint8_t>);
};

Result<Value> parseSource(SourceRef source, std::size_t limit, Rest rest);

}  // namespace detail

// The first JSON value of a text, or of bytes that hold one (such as a
// Base64 field carrying a signed record).
Result<Value> parse(std::string_view text, Rest rest);
Result<Value> parse(std::span<const std::uint8_t> bytes, Rest rest);

// The first JSON value of a source, which must end within `limit` bytes
// (with Rest::whiteSpaceOnly, the source itself must end there). A read error
// of the source fails the parse with its message.
template <ByteSource S>
Result<Value> parse(S& source, std::size_t limit, Rest rest) {
  detail::SourceRef ref{&source, [](void* s, std::span<std::uint8_t> buffer) -> Result<std::size_t> {
                          return static_cast<S*>(s)->read(buffer);
                        }};
  return detail::parseSource(ref, limit, rest);
}

}  // namespace halvek::base
