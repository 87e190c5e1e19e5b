// Letter case of the names and paths the launcher compares.
#include "base/case_fold.h"

#include <gtest/gtest.h>

namespace halvek::base {
namespace {

TEST(CaseFold, SimpleCaseFolding) {
  EXPECT_TRUE(base::equalFold("KEEP", "keep"));
  EXPECT_TRUE(base::equalFold("\xE2\x84\xAA" "eep", "keep"));  // KELVIN SIGN
  EXPECT_TRUE(base::equalFold("\xC5\xBF" "ha256", "SHA256"));   // LONG S
  EXPECT_TRUE(base::equalFold("ВЕРСИЯ Ёж", "версия ёж"));
  EXPECT_TRUE(base::equalFold("ЀЏ", "ѐџ"));
  EXPECT_TRUE(base::equalFold("ѠҊӀӁ", "ѡҋӏӂ"));
  EXPECT_TRUE(base::equalFold("ÀÞ", "àþ"));
  EXPECT_FALSE(base::equalFold("×", "÷"));
  EXPECT_FALSE(base::equalFold("keep", "kee"));
  EXPECT_FALSE(base::equalFold("Ж", "ж "));
  EXPECT_FALSE(base::equalFold("İ", "i"));  // no simple folding to ASCII
  EXPECT_FALSE(base::equalFold("\xFF", "\xFE"));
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
}  // namespace halvek::base
