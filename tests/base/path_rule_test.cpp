#include "base/path_rule.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/device_name.h"

namespace halvek::base {
namespace {

// The rule as the launcher applies it, with this system's answer on device names.
bool valid(std::string_view path) { return base::valid(path, platform::namesDevice); }

struct Case {
  std::string path;
  bool valid;
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PathRule, Table) {
  const Case cases[] = {
      {"Main.exe", true},
      {"Data/Local/Eng/*.bmd", true},
      {"Data/Font/Noto Sans.ttf", true},
      {"Данные/Шрифт.ttf", true},
      {"a", true},
      {"..a/b..c/.hidden", true},
      // Rule 1: not empty, not absolute.
      {"", false},
      {"/Main.exe", false},
      {"\\Main.exe", false},
      // Rule 2: no backslash, colon or NUL anywhere.
      {"Data\\Main.exe", false},
      {"Data/x\\", false},
      {"C:/Main.exe", false},
      {"Data/a:b", false},
      {"Main.exe:stream", false},
      {std::string("Data/a\0b", 8), false},
      // Rule 4: no empty element, none ending in a dot or a space.
      {"Data//Main.exe", false},
      {"Data/", false},
      {"./Main.exe", false},
      {"Data/./Main.exe", false},
      {"../Main.exe", false},
      {"Data/../../Main.exe", false},
      {"Data/..", false},
      {"Data/name.", false},
      {"Data/name /x", false},
      {"Data/name ", false},
      {" ", false},
      // Rule 5: bare device names in any letter case, anywhere in the path.
      {"con", false},
      {"Con", false},
      {"Data/CON", false},
      {"CON/Main.exe", false},
      {"prn", false},
      {"AuX", false},
      {"nul", false},
      {"COM1", false},
      {"com9", false},
      {"LPT5", false},
      {"COM\u00B9", false},
      {"lpt\u00B2", false},
      {"Com\u00B3", false},
      {"CONIN$", false},
      {"conout$", false},
      {"Data/CoNoUt$", false},
      // Not device names.
      {"COM0", true},
      {"COM10", true},
      {"LPT", true},
      {"COM\u2074", true},  // superscript four
      {"CONIN", true},
      {"CONOUT", true},
      {"CON$", true},
      {"CONX", true},
      {"XCON", true},
      {"Data/console.txt", true},
      {"NULL", true},
      {" CON", true},
      {"\u0421ON", true},  // Cyrillic Es: only ASCII letters are taken without case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid(c.path), c.valid) << '"' << c.path << '"';
  }
}

TEST(PathRule, LengthIsCountedInBytes) {
  EXPECT_TRUE(valid(repeat("a", 220)));
  EXPECT_FALSE(valid(repeat("a", 221)));
  EXPECT_TRUE(valid(repeat("abcd/", 43) + "abcde"));  // 220 bytes over many elements
  EXPECT_TRUE(valid(repeat("Ж", 110)));                 // 220 bytes
  EXPECT_FALSE(valid(repeat("Ж", 111)));                // 222 bytes
  EXPECT_FALSE(valid(repeat("a", 219) + "Ж"));          // 221 bytes
}

// A device name followed by a dot and more is a device only where the system
// resolves it to one. The native build refuses such names always. The Windows
// expectations are those of wine 8, where this suite runs: its full-path
// resolution gives \\.\NAME for these names, as Windows 10 does (Windows 11
// no longer does), except for COM and LPT with a superscript digit, which wine
// does not take for devices (Windows documents them as device names).
TEST(PathRule, DeviceNameWithAnExtensionAsTheSystemSays) {
#ifdef _WIN32
  constexpr bool windows = true;
#else
  constexpr bool windows = false;
#endif
  const Case cases[] = {
      {"con.txt", false},
      {"Data/NUL.dat", false},
      {"aux.tar.gz", false},
      {"COM1.log", false},
      {"lpt9.x", false},
      {"CON .txt", false},
      {"prn. x", false},
      {"CONIN$.txt", false},
      {"Data/conout$.log", false},
      {"COM\u00B9.txt", windows},
      {"lpt\u00B3.x", windows},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid(c.path), c.valid) << '"' << c.path << '"';
  }
}

}  // namespace
}  // namespace halvek::base
