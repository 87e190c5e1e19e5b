// Letter case in UTF-8 text: simple case folding for comparisons, lower-casing
// for keys. Covered: ASCII, Latin-1, Cyrillic (basic, supplement, extended B
// and C), and the KELVIN SIGN, ANGSTROM SIGN and LONG S, which fold into those
// letters — every script that the launcher's names and paths meet.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvek::base {

namespace detail {

// The next code point of UTF-8 text; a stray byte stands for itself.
constexpr char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || at + length > text.size()) {
    ++at;
    return lead;
  }
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return lead;
    }
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return cp;
}

constexpr bool even(char32_t c) { return c % 2 == 0; }

// Upper-case letters of the covered scripts to their lower-case forms; the same
// mapping serves folding and lower-casing there, but for the three signs.
constexpr char32_t lowerLetter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x460 && c <= 0x481 && even(c)) return c + 1;
  if (c >= 0x48A && c <= 0x4BF && even(c)) return c + 1;
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE && !even(c)) return c + 1;
  if (c >= 0x4D0 && c <= 0x52F && even(c)) return c + 1;
  if (c >= 0xA640 && c <= 0xA66D && even(c)) return c + 1;
  if (c >= 0xA680 && c <= 0xA69B && even(c)) return c + 1;
  if (c == 0x212A) return 'k';   // KELVIN SIGN lower-cases to k
  if (c == 0x212B) return 0xE5;  // ANGSTROM SIGN to å
  return c;
}

constexpr char32_t foldCase(char32_t c) {
  if (c == 0x17F) return 's';  // LONG S folds to s (and is already lower case)
  if (c >= 0x1C80 && c <= 0x1C88) {
    constexpr char32_t oldForms[] = {0x432, 0x434, 0x43E, 0x441, 0x442, 0x442, 0x44A, 0x463, 0xA64B};
    return oldForms[c - 0x1C80];
  }
  return lowerLetter(c);
}

void appendUtf8(std::string& out, char32_t c);

}  // namespace detail

// Whether two UTF-8 texts are equal once both are case-folded.
constexpr bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (detail::foldCase(detail::nextCodePoint(a, i)) != detail::foldCase(detail::nextCodePoint(b, j))) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

// The text in lower case; bytes that are not UTF-8 stay as they are.
std::string lowerCase(std::string_view text);

}  // namespace halvek::base
