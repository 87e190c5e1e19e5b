#pragma once

#include <string_view>

namespace halvek::base {

// A SHA-256 digest as text from outside: exactly 64 characters of 0-9 and a-f.
// Upper case, white space, a trailing line break or any other length fail.
constexpr bool hexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace halvek::base
