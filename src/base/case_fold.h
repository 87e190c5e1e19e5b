// Letter case in UTF-8 text: simple case folding for comparisons, simple
// lower-casing for keys, of every script Unicode gives letter case. The two
// differ: Cherokee small letters fold to the capitals but lower-case to
// themselves, final sigma folds to sigma, the KELVIN SIGN and LONG S fold to
// ASCII. The tables (case_tables.cpp) come from scripts/make-case-tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halvek::base {

namespace detail {

// first + stride * i maps to itself + delta, for i < count.
struct CaseRange {
  char32_t first;
  std::uint16_t count;
  std::uint8_t stride;
  std::int32_t delta;
};

// Sorted by first; no mapped code point lies inside another's range.
extern const std::span<const CaseRange> foldRanges;
extern const std::span<const CaseRange> lowerRanges;
extern const std::string_view caseTablesVersion;  // the Unicode version of both

// One code point's simple case folding and simple lower-case mapping.
char32_t foldCodePoint(char32_t c);
char32_t lowerCodePoint(char32_t c);

}  // namespace detail

// Whether two UTF-8 texts are equal once both are case-folded. A byte that is
// not part of well-formed UTF-8 equals only the same byte.
bool equalFold(std::string_view a, std::string_view b);

// The text in lower case; bytes that are not well-formed UTF-8 stay as they are.
std::string lowerCase(std::string_view text);
// The text case-folded, code point by code point as equalFold folds it, for
// keys that stand for a text without regard to letter case.
std::string foldCase(std::string_view text);

}  // namespace halvek::base
