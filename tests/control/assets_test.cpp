/*
 * Checks the compiled-in page, icon and picture in two ways: byte for byte against the files in
 * the source tree, and by their contents, such as PNG and WebP header fields and strings the page
 * must or must not hold. The small helpers read integers, check UTF-8 and count substrings in raw
 * bytes, so no image or HTML library is needed. Page checks are literal text searches, so
 * reformatting the markup can fail them even when the page looks the same.
 */
#include "control/assets.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/launcher_process.h"

namespace halvek::control {
namespace {

// The committed files beside the sources; the build compiles these same files in.
std::filesystem::path assetFile(const std::string& name) {
  std::string folder = HALVEK_SOURCE_DIR;
#ifdef _WIN32
  if (folder.starts_with("/")) folder = "Z:" + folder;  // build paths are Unix paths, reached through Z: under wine
#endif
  return std::filesystem::path(folder) / "src" / "control" / "assets" / name;
}

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The cast matters where char is signed: a byte of 0x80 or more would otherwise be sign-extended
  // and overwrite the higher bits. 00 00 00 80 gives 128. The caller must make sure that four
  // bytes are there, since the index is not checked.
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  // Goes from the last byte down, so the first ends up lowest: B0 04 gives 0x04B0, which is 1200.
  // count may be at most 4, or the upper bytes are shifted out.
  for (std::size_t i = count; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The leading bits give the sequence length. A continuation byte (10xxxxxx) or anything from
    // 0xF8 up cannot start a character and gives 0.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // Strips the length bits: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. D0 96 gives
    // 0x10, then 0x10 << 6 | 0x16 = 0x416, the letter Ж.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
    // decodes to 0, below 0x80, and is refused as overlong.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // Moves on by one character and not by the length of part, so overlapping matches count: "aa"
  // occurs twice in "aaa".
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Served {
  const Asset& (*asset)();
  const char* file;
  const char* contentType;
};

// Printed by its file name: the test list (and ctest's names made from it)
// must be the same from run to run, never an object's bytes with pointers.
void PrintTo(const Served& served, std::ostream* out) { *out << served.file; }

class ServedAsset : public ::testing::TestWithParam<Served> {};

TEST_P(ServedAsset, IsTheCommittedFileByteForByteWithItsContentType) {
  const auto& served = GetParam().asset();
  auto file = testing::readFile(assetFile(GetParam().file));
  // Without this stop, an empty file would match an empty asset.
  ASSERT_FALSE(file.empty()) << assetFile(GetParam().file);
  EXPECT_EQ(served.bytes.size(), file.size());
  // Compared as a bool, so a mismatch does not print whole binary files into the log.
  EXPECT_TRUE(served.bytes == file);
  EXPECT_EQ(served.contentType, GetParam().contentType);
}

INSTANTIATE_TEST_SUITE_P(Assets, ServedAsset,
                         ::testing::Values(Served{pageAsset, "page.html", "text/html; charset=utf-8"},
                                           Served{iconAsset, "icon.png", "image/png"},
                                           Served{artAsset, "art.webp", "image/webp"}),
                         [](const ::testing::TestParamInfo<Served>& info) {
                           std::string name = info.param.file;
                           // GoogleTest takes only letters, digits and underscores in parameter
                           // names, so page.html becomes page_html.
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return name;
                         });

TEST(Icon, IsA128SquarePngWithEightBitRgba) {
  auto png = iconAsset().bytes;
  // 8 bytes of signature and 25 of the IHDR chunk (length, type, 13 of data, checksum), which
  // keeps the fixed offsets below in range.
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // The first chunk is IHDR: width, height, bit depth, colour type (6 = RGBA).
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(bigEndian32(png, 16), 128u);
  EXPECT_EQ(bigEndian32(png, 20), 128u);
  EXPECT_EQ(static_cast<unsigned char>(png[24]), 8);
  EXPECT_EQ(static_cast<unsigned char>(png[25]), 6);
  // The closing IEND chunk has no data: 4 bytes of length, 4 of type and 4 of checksum, so its
  // type starts 8 bytes before the end.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST(Art, IsALossyWebPAboutTwiceAsWideAsHigh) {
  auto webp = artAsset().bytes;
  ASSERT_GE(webp.size(), 30u);
  EXPECT_EQ(webp.substr(0, 4), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, 8 bytes together.
  EXPECT_EQ(littleEndian(webp, 4, 4), webp.size() - 8);
  EXPECT_EQ(webp.substr(8, 4), "WEBP");
  // A simple lossy file: one VP8 chunk whose key frame header carries the size.
  ASSERT_EQ(webp.substr(12, 4), "VP8 ");
  EXPECT_EQ(webp.substr(23, 3), std::string_view("\x9d\x01\x2a", 3));
  // The lower 14 bits are the size; the upper two hold a scaling hint and are masked off.
  auto width = littleEndian(webp, 26, 2) & 0x3FFF;
  auto height = littleEndian(webp, 28, 2) & 0x3FFF;
  EXPECT_GE(width, 1200u);
  EXPECT_NEAR(static_cast<double>(width) / height, 2.0, 0.05) << width << " x " << height;
}

TEST(Page, IsUtf8WithItsFooterStartTagWrittenOnce) {
  auto page = pageAsset().bytes;
  EXPECT_TRUE(validUtf8(page));
  EXPECT_FALSE(page.starts_with("\xEF\xBB\xBF"));
  // The control server's personal mode serves the page with this tag replaced by the hidden one,
  // so it has to be there exactly once. Counting "<footer" as well catches a second footer written
  // with attributes.
  EXPECT_EQ(occurrences(page, footerTag), 1u);
  EXPECT_EQ(occurrences(page, "<footer"), 1u);
  EXPECT_EQ(occurrences(page, hiddenFooterTag), 0u);
}

// The texts and structure that the player sees and that the script relies on.
TEST(Page, HoldsEveryTextAndElementOfTheScreen) {
  auto page = pageAsset().bytes;
  // The four buttons form one string with line feeds between them, so their order and line breaks
  // are checked too.
  const char* const parts[] = {
      "<html lang=\"ru\">",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<title>HALVEK</title>",
      "<link rel=\"icon\" type=\"image/png\" href=\"icon\">",
      ">ИГРОВОЙ ЦЕНТР<",
      "<h1>HALVEK</h1>",
      "role=\"status\">Подключение…</p>",
      "<div id=\"bar\" hidden>",
      "<button name=\"play\">Играть</button>\n<button name=\"repair\">Проверить файлы</button>\n"
      "<button name=\"status\">Обновить</button>\n<button name=\"exit\">Выход</button>",
      "/account\" target=\"_blank\" rel=\"noopener noreferrer\">Регистрация и кабинет ↗</a>",
      "<footer>Проверяем цифровую подпись и целостность архива перед каждым запуском. "
      "Локальные файлы сессии удаляются после выхода из игры.</footer>",
      "url(art)",
  };
  for (const char* part : parts) EXPECT_NE(page.find(part), std::string_view::npos) << part;
}

TEST(Page, ScriptSendsTheMarkerAndUsesTheLaunchersRoutesAndTexts) {
  auto page = pageAsset().bytes;
  ASSERT_EQ(markerValue.size(), 1u);
  const std::string parts[] = {
      "'X-Halvek':'" + std::string(markerValue) + "'",
      "method:'POST'",
      "'progress'", "'ping'", "'update'", "'status'", "'play'", "'exit'",
      "'Папка игры: '",
      "'Проверка обновлений…'",
      "'Проверка…'",
      "'Открой программу Halvek заново.'",
      "status==202",
      ",700)",
      ",20000)",
      "$('footer').hidden",
  };
  for (const auto& part : parts) EXPECT_NE(page.find(part), std::string_view::npos) << part;
}

// Within the launcher's content policy the page may use only its own origin
// and inline code; the account link is the one address elsewhere.
TEST(Page, LoadsNothingFromElsewhere) {
  auto page = pageAsset().bytes;
  EXPECT_EQ(occurrences(page, "http://"), 0u);
  // Counts the whole text, scripts and comments included, so a second absolute address anywhere in
  // the page fails here.
  EXPECT_EQ(occurrences(page, "https://"), 1u);
  EXPECT_EQ(occurrences(page, "<script src"), 0u);
  EXPECT_EQ(occurrences(page, "@import"), 0u);
  EXPECT_EQ(occurrences(page, "<script>"), 1u);
  EXPECT_EQ(occurrences(page, "<style>"), 1u);
}

}  // namespace
}  // namespace halvek::control
