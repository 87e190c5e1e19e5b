// The Content-Length a server declared, read the same way by every HTTPS
// transport: only decimal digits that fit in 64 bits are a length.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvek::platform {

// A header's value without the blanks and line end around it.
inline std::string_view headerValue(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Anything that is not a length (a sign, a fraction, a list, too many digits)
// is nothing. No exception: the text is the server's.
inline std::optional<std::uint64_t> parseContentLength(std::string_view text) {
  text = headerValue(text);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The transport error of an answer whose declared length is no length.
inline std::string invalidContentLengthText(std::string_view declared) {
  return "сервер объявил недопустимую длину ответа: " + std::string(headerValue(declared));
}

}  // namespace halvek::platform
