// Letter case of the names and paths the launcher compares.
#include "text/case_fold.h"

#include <gtest/gtest.h>

namespace halvek::text {
namespace {

TEST(CaseFold, SimpleCaseFolding) {
  EXPECT_TRUE(equalFold("KEEP", "keep"));
  EXPECT_TRUE(equalFold("\xE2\x84\xAA" "eep", "keep"));  // KELVIN SIGN
  EXPECT_TRUE(equalFold("\xC5\xBF" "ha256", "SHA256"));   // LONG S
  EXPECT_TRUE(equalFold("ВЕРСИЯ Ёж", "версия ёж"));
  EXPECT_TRUE(equalFold("ЀЏ", "ѐџ"));
  EXPECT_TRUE(equalFold("ѠҊӀӁ", "ѡҋӏӂ"));
  EXPECT_TRUE(equalFold("ÀÞ", "àþ"));
  EXPECT_FALSE(equalFold("×", "÷"));
  EXPECT_FALSE(equalFold("keep", "kee"));
  EXPECT_FALSE(equalFold("Ж", "ж "));
  EXPECT_FALSE(equalFold("İ", "i"));  // no simple folding to ASCII
  EXPECT_FALSE(equalFold("\xFF", "\xFE"));
}

TEST(CaseFold, LowerCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"Data/Local/ENG/Text.BMD", "data/local/eng/text.bmd"},
      {"Шрифты/Ёлка.TTF", "шрифты/ёлка.ttf"},
      {"ÀÞ×", "àþ×"},
      {"\xC5\xBF", "\xC5\xBF"},  // LONG S is lower case already
      {"bad \xFF byte", "bad \xFF byte"},
      {"", ""},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(lowerCase(text), lower) << text;
}

}  // namespace
}  // namespace halvek::text
