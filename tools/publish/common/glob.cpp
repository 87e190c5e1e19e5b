#include "glob.h"

namespace halvek::publish {
namespace {

// Paths are UTF-8: one character is a lead byte and its continuation bytes.
std::size_t nextCharacter(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view text) {
  constexpr std::size_t none = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  // Where the last "*" was and where in the text its match currently ends; on a
  // mismatch the star takes one more character and the rest is tried again.
  std::size_t star = none;
  std::size_t starEnd = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starEnd = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t = nextCharacter(text, t);
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != none) {
      p = star + 1;
      starEnd = nextCharacter(text, starEnd);
      t = starEnd;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace halvek::publish
