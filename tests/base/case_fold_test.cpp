// Letter case of the names and paths the launcher compares.
#include "base/case_fold.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace halvek::base {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return out;
}

// Folding and lower-casing are different mappings; each row shows where.
TEST(CaseFold, CodePoints) {
  struct Case {
    char32_t c, fold, lower;
  };
  const Case cases[] = {
      {'A', 'a', 'a'},          {'a', 'a', 'a'},          {0xD7, 0xD7, 0xD7},       // ×
      {0xB5, 0x3BC, 0xB5},      // MICRO SIGN folds to mu, is lower case already
      {0x130, 0x130, 'i'},      // İ: only full and Turkic foldings, but a simple lower case
      {0x17F, 's', 0x17F},      // LONG S
      {0x212A, 'k', 'k'},       // KELVIN SIGN
      {0x212B, 0xE5, 0xE5},     // ANGSTROM SIGN
      {0x1E9E, 0xDF, 0xDF},     // ẞ to ß, not to "ss"
      {0x3A3, 0x3C3, 0x3C3},    // Σ
      {0x3C2, 0x3C3, 0x3C2},    // final sigma folds to σ, stays in lower case
      {0x3D0, 0x3B2, 0x3D0},    // ϐ
      {0x390, 0x390, 0x390},    // ΐ: only a full folding
      {0x1F88, 0x1F80, 0x1F80}, // ᾈ: the simple folding keeps the iota subscript
      {0x1C80, 0x432, 0x1C80},  // Cyrillic extended C: old forms fold to the common letters
      {0x531, 0x561, 0x561},    // Armenian Ա
      {0x1C90, 0x10D0, 0x10D0}, // Georgian Mtavruli to Mkhedruli
      {0x10D0, 0x10D0, 0x10D0},
      {0x10A0, 0x2D00, 0x2D00}, // Asomtavruli to Nuskhuri
      {0x13A0, 0x13A0, 0xAB70}, // Cherokee: capitals are folded forms
      {0xAB70, 0x13A0, 0xAB70},
      {0x13F8, 0x13F0, 0x13F8},
      {0x10400, 0x10428, 0x10428},  // Deseret
      {0x1E921, 0x1E943, 0x1E943},  // Adlam, the last range
      {0x10FFFF, 0x10FFFF, 0x10FFFF},
  };
  for (const auto& [c, fold, lower] : cases) {
    EXPECT_EQ(detail::foldCodePoint(c), fold) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(detail::lowerCodePoint(c), lower) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(CaseFold, EqualFold) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"KEEP", "keep", true},
      {"\xE2\x84\xAA" "eep", "keep", true},  // KELVIN SIGN
      {"\xC5\xBF" "ha256", "SHA256", true},   // LONG S
      {"ВЕРСИЯ Ёж", "версия ёж", true},
      {"ЀЏ", "ѐџ", true},
      {"ѠҊӀӁ", "ѡҋӏӂ", true},
      {"ÀÞ", "àþ", true},
      {"Ǆ", "ǆ", true},  // and the title-case ǅ between them
      {"ǅ", "ǆ", true},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς", true},
      {"ς", "Σ", true},
      {"\u0390", "\u03B9\u0308\u0301", false},  // ΐ: its folding to ι with two marks is a full one
      {"ẞ", "ß", true},
      {"ß", "ss", false},
      {"ՀԱՅԵՐԵՆ", "հայերեն", true},
      {"և", "եւ", false},
      {"ᲥᲐᲠᲗᲣᲚᲘ", "ქართული", true},
      {"ႣႤႧ", "ⴃⴄⴇ", true},
      {"\xF0\x90\x90\x80\xF0\x90\x90\x81", "\xF0\x90\x90\xA8\xF0\x90\x90\xA9", true},  // Deseret 𐐀𐐁 𐐨𐐩
      {"ᏣᎳᎩ", "ꮳꮃꭹ", true},  // Cherokee
      {"×", "÷", false},
      {"keep", "kee", false},
      {"Ж", "ж ", false},
      {"İ", "i", false},
      {"µ", "Μ", true},  // MICRO SIGN
      {"\xFF", "\xFE", false},
      {"\xFF", "\xFF", true},
      // Bytes that are not UTF-8 stand for themselves, not for the Latin-1
      // letters of their values, and no other spelling passes for a character.
      {"\xC3", "\xE3", false},
      {"\xC3", "\xC3\xA3", false},
      {"\xB5", "\xCE\xBC", false},
      {"\xC1\x81", "a", false},      // overlong A
      {"\xC0\xAF", "/", false},      // overlong /
      {"\xE0\x81\x81", "a", false},  // overlong A again
      {"\xC1\x81", "\xC1\x81", true},
      {"\xED\xA0\x80", "\xED\xA0\x80", true},  // a surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", true},  // past U+10FFFF
      {"\xD0", "\xD0\xB0", false},  // Cyrillic а cut short
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& [a, b, equal] : cases) {
    EXPECT_EQ(equalFold(a, b), equal) << a << " / " << b;
    EXPECT_EQ(equalFold(b, a), equal) << b << " / " << a;
    // The folded form is a key for the same comparison.
    EXPECT_EQ(foldCase(a) == foldCase(b), equal) << a << " / " << b;
  }
}

TEST(CaseFold, LowerCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"Data/Local/ENG/Text.BMD", "data/local/eng/text.bmd"},
      {"Шрифты/Ёлка.TTF", "шрифты/ёлка.ttf"},
      {"ÀÞ×", "àþ×"},
      {"\xC5\xBF", "\xC5\xBF"},  // LONG S is lower case already
      {"\xE2\x84\xAA", "k"},     // KELVIN SIGN
      {"İ", "i"},
      {"ΟΔΥΣΣΕΥΣ ς ΐ", "οδυσσευσ ς ΐ"},
      {"ՀԱՅԵՐԵՆ", "հայերեն"},
      {"ᲥᲐᲠᲗᲣᲚᲘ/ქართული", "ქართული/ქართული"},
      {"\xF0\x90\x90\x80\xF0\x90\x90\x81", "\xF0\x90\x90\xA8\xF0\x90\x90\xA9"},  // Deseret
      {"ᏣᎳᎩ ꮳꮃꭹ", "ꮳꮃꭹ ꮳꮃꭹ"},  // Cherokee small letters stay, though they fold to the capitals
      {"bad \xFF byte", "bad \xFF byte"},
      {"\xC3 \xC3\x83", "\xC3 \xC3\xA3"},  // a stray lead byte is no Latin-1 Ã
      {"\xC1\x81\xE0\x81\x81", "\xC1\x81\xE0\x81\x81"},  // overlong A
      {"\xED\x9F\xBF\xED\xA0\x80", "\xED\x9F\xBF\xED\xA0\x80"},  // U+D7FF, then a surrogate
      {"", ""},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(lowerCase(text), lower) << text;
}

// Lines of a Unicode Character Database file, comments dropped, split at ';'.
std::vector<std::vector<std::string>> records(std::istream& in) {
  std::vector<std::vector<std::string>> out;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::vector<std::string>& fields = out.emplace_back();
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ';');) {
      const auto first = field.find_first_not_of(' '), last = field.find_last_not_of(' ');
      fields.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
    }
  }
  return out;
}

// Every code point against the database the tables were made from, where the
// system has it (Debian's unicode-data).
TEST(CaseFold, MatchesUnicodeCharacterDatabase) {
  std::ifstream foldingFile("/usr/share/unicode/CaseFolding.txt");
  std::ifstream dataFile("/usr/share/unicode/UnicodeData.txt");
  if (!foldingFile || !dataFile) GTEST_SKIP() << "no /usr/share/unicode (Debian: unicode-data)";
  std::string first;
  std::getline(foldingFile, first);
  if (first != "# CaseFolding-" + std::string(detail::caseTablesVersion) + ".txt") {
    GTEST_SKIP() << "the tables are of Unicode " << detail::caseTablesVersion << ", the system's: " << first;
  }
  std::map<char32_t, char32_t> folding, lower;
  for (const auto& fields : records(foldingFile)) {
    if (fields.size() >= 3 && (fields[1] == "C" || fields[1] == "S")) {
      folding[std::stoul(fields[0], nullptr, 16)] = std::stoul(fields[2], nullptr, 16);
    }
  }
  for (const auto& fields : records(dataFile)) {
    if (fields.size() > 13 && !fields[13].empty()) {
      lower[std::stoul(fields[0], nullptr, 16)] = std::stoul(fields[13], nullptr, 16);
    }
  }
  ASSERT_GT(folding.size(), 1000u);
  ASSERT_GT(lower.size(), 1000u);

  int wrong = 0;
  for (char32_t c = 0; c <= 0x10FFFF && wrong < 10; ++c) {
    const char32_t fold = folding.contains(c) ? folding[c] : c;
    const char32_t low = lower.contains(c) ? lower[c] : c;
    const std::string text = utf8(c);
    // A surrogate's bytes are no UTF-8 and stay as they are.
    const std::string lowered = c >= 0xD800 && c <= 0xDFFF ? text : utf8(low);
    const std::string folded = c >= 0xD800 && c <= 0xDFFF ? text : utf8(fold);
    if (detail::foldCodePoint(c) != fold || lowerCase(text) != lowered || !equalFold(text, utf8(fold)) ||
        foldCase(text) != folded) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
      ++wrong;
    }
  }
}

}  // namespace
}  // namespace halvek::base
