#include "base/case_fold.h"

#include <algorithm>

namespace halvek::base {

namespace {

// Stands for a byte that is not part of well-formed UTF-8: above every code
// point, so no table maps it and it equals only the same byte.
constexpr char32_t strayByte = 0x110000;

// The next code point of UTF-8 text. Overlong forms, surrogates and values
// past U+10FFFF are not UTF-8: their first byte is stray and decoding goes on
// after it, so no other spelling of a character can pass for it.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return text[at++];
  const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return strayByte + byte(at++);
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return strayByte + byte(at++);
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < shortest[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return strayByte + byte(at++);
  at += length;
  return cp;
}

char32_t mapped(std::span<const detail::CaseRange> ranges, char32_t c) {
  auto after = std::ranges::upper_bound(ranges, c, {}, &detail::CaseRange::first);
  if (after == ranges.begin()) return c;
  const detail::CaseRange& range = *(after - 1);
  const char32_t offset = c - range.first;
  if (offset % range.stride != 0 || offset / range.stride >= range.count) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + range.delta);
}

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

char32_t detail::foldCodePoint(char32_t c) {
  return c < 0x80 ? asciiLower(static_cast<char>(c)) : mapped(foldRanges, c);
}

char32_t detail::lowerCodePoint(char32_t c) {
  return c < 0x80 ? asciiLower(static_cast<char>(c)) : mapped(lowerRanges, c);
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char x = a[i], y = b[j];
    if (static_cast<unsigned char>(x) < 0x80 && static_cast<unsigned char>(y) < 0x80) {
      if (asciiLower(x) != asciiLower(y)) return false;
      ++i, ++j;
    } else {
      const char32_t c = nextCodePoint(a, i), d = nextCodePoint(b, j);
      if (c != d && detail::foldCodePoint(c) != detail::foldCodePoint(d)) return false;
    }
  }
  return i == a.size() && j == b.size();
}

namespace {

// The text with every code point mapped; bytes that are not well-formed
// UTF-8 stay as they are.
std::string mappedText(std::string_view text, char32_t (*map)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      out += asciiLower(text[at++]);
      continue;
    }
    const std::size_t start = at;
    const char32_t c = nextCodePoint(text, at);
    const char32_t to = map(c);
    if (to == c) {
      out.append(text.substr(start, at - start));  // unchanged, stray bytes included
    } else {
      appendUtf8(out, to);
    }
  }
  return out;
}

}  // namespace

std::string lowerCase(std::string_view text) { return mappedText(text, detail::lowerCodePoint); }
std::string foldCase(std::string_view text) { return mappedText(text, detail::foldCodePoint); }

}  // namespace halvek::base
