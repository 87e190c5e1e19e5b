/*
 * Feeds JSON texts to decodeManifest through an in-memory HTTP body and checks the decoded
 * Manifest or the exact error text. Small builders produce a well-formed entry and document, so
 * that a case can spoil one part and leave the rest valid. Malformed input, a bad entry and a
 * broken connection give one short error, while paths that collide once case is ignored give a
 * longer one naming both. The tests share only constant digests, so their order does not matter.
 */
#include "sync/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace halvek::sync {
namespace {

// Parentheses give 64 times 'a', a digest the decoder accepts; braces would make a string of two
// characters.
const std::string digest(64, 'a');
const std::string mixedDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A body that hands out a text in pieces and then ends, or breaks off.
class TextBody : public platform::HttpBody {
 public:
  explicit TextBody(std::string text, std::size_t breakAfter = std::string::npos)
      : text_(std::move(text)), breakAfter_(breakAfter) {}
  // The break is tested before anything is copied, so the bytes in front of it are delivered first
  // and only the following read fails. With the default npos the test is never true, and the body
  // ends with a read of 0.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (given_ >= breakAfter_) return fail("connection reset");
    // The smallest of four bounds wins. A 10000-byte text read into a large buffer comes as 4096,
    // 4096 and 1808 bytes, then 0, so the decoder has to join tokens split between reads.
    const std::size_t n = std::min({buffer.size(), std::size_t{4096}, text_.size() - given_, breakAfter_ - given_});
    std::memcpy(buffer.data(), text_.data() + given_, n);
    given_ += n;
    return n;
  }
  std::size_t given() const { return given_; }

 private:
  std::string text_;
  std::size_t breakAfter_;
  std::size_t given_ = 0;
};

// The body dies on return, so the Manifest has to stand without the text it was decoded from.
Result<Manifest> decodeText(std::string text) {
  TextBody body(std::move(text));
  return decodeManifest(body);
}

// Arguments go in unescaped. The size has no quotes around it, so a case can pass 1.5 or even a
// quoted "5"; a backslash in a path must already be escaped for JSON.
std::string entry(std::string_view path, std::string_view size = "1", std::string_view hash = digest) {
  return R"({"p":")" + std::string(path) + R"(","s":)" + std::string(size) + R"(,"h":")" + std::string(hash) +
         R"("})";
}

std::string manifestOf(const std::string& entries) { return R"({"version":1,"files":[)" + entries + "]}"; }

TEST(Manifest, DecodesEntriesInOrder) {
  auto m = decodeText(R"({"version":42,"files":[)"
                      R"({"p":"Main.exe","s":1024,"h":")" + mixedDigest + R"(","x":true},)"
                      R"({"p":"Data/Config.ini","s":0,"h":")" + std::string(64, '0') + R"(","keep":true}]})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->Version, 42);
  ASSERT_EQ(m->Files.size(), 2u);
  EXPECT_EQ(m->Files[0].Path, "Main.exe");
  EXPECT_EQ(m->Files[0].Size, 1024);
  // Kept as bytes, high half first: the text comes back exactly.
  EXPECT_EQ(m->Files[0].Hash.text(), mixedDigest);
  // The text begins with "01" and ends with "ef"; halves taken in the wrong order would give 0x10
  // and 0xfe.
  EXPECT_EQ(m->Files[0].Hash.bytes[0], 0x01);
  EXPECT_EQ(m->Files[0].Hash.bytes[31], 0xef);
  EXPECT_TRUE(m->Files[0].Exec);
  EXPECT_FALSE(m->Files[0].Keep);
  EXPECT_EQ(m->Files[1].Path, "Data/Config.ini");
  EXPECT_EQ(m->Files[1].Size, 0);
  EXPECT_TRUE(m->Files[1].Keep);
  EXPECT_EQ(m->Files[1].Hash.text(), std::string(64, '0'));
  EXPECT_FALSE(m->Files[1].Exec);
}

TEST(Manifest, KeysInAnyCaseExtraKeysAndTrailingTextAreAccepted) {
  // The nested "p":1 would be refused as a path if it were taken for the entry's own. The
  // unbalanced brackets at the end show that decoding stops at the brace closing the first value.
  auto m = decodeText(R"({"VERSION":7,"Files":[{"P":"a.txt","S":5,"H":")" + digest +
                      R"(","KEEP":true,"X":true,"comment":"ignored","nested":{"p":1}}],"extra":[1,2]} trailing {[ junk)");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->Version, 7);
  ASSERT_EQ(m->Files.size(), 1u);
  EXPECT_EQ(m->Files[0].Path, "a.txt");
  EXPECT_EQ(m->Files[0].Size, 5);
  EXPECT_TRUE(m->Files[0].Keep);
  EXPECT_TRUE(m->Files[0].Exec);
}

// Names that Windows takes for one: the manifest is refused with the two
// paths named. A path listed twice as it is is one file, and so are folders
// that differ only in case but hold different files.
TEST(Manifest, PathsThatFoldToOneNameAreRefused) {
  struct Case {
    std::vector<std::string> paths;
    std::string error;  // empty: accepted
  };
  const std::string refused = "Неверный список файлов: ";
  // File against folder is tried in both orders, since the clash may show at either entry. The
  // last two cases guard against refusing too much: an exact repeat, and "W" beside "w" with
  // different files inside.
  const Case cases[] = {
      {{"A.bin", "a.bin"}, refused + "«A.bin» и «a.bin» различаются только регистром букв"},
      {{"W/x.bin", "Main.exe", "w/x.bin"}, refused + "«W/x.bin» и «w/x.bin» различаются только регистром букв"},
      {{"Данные/Ä", "Данные/ä"}, refused + "«Данные/Ä» и «Данные/ä» различаются только регистром букв"},
      {{"ДАННЫЕ/f", "данные/F"}, refused + "«ДАННЫЕ/f» и «данные/F» различаются только регистром букв"},
      {{"Data/Map", "data/map/a.bin"},
       refused + "файл «Data/Map» и папка «data/map» файла «data/map/a.bin» — одно имя без учёта регистра"},
      {{"x/Data/a.bin", "x/data"},
       refused + "файл «x/data» и папка «x/Data» файла «x/Data/a.bin» — одно имя без учёта регистра"},
      {{"Data/a.txt", "Data/a.txt"}, ""},
      {{"W/x.bin", "w/y.bin", "Ä", "ae"}, ""},
  };
  for (const Case& c : cases) {
    std::string entries;
    for (const std::string& path : c.paths) entries += (entries.empty() ? "" : ",") + entry(path);
    auto m = decodeText(manifestOf(entries));
    if (c.error.empty()) {
      ASSERT_TRUE(m) << c.paths[0] << ": " << m.error().message;
      // A path listed twice is accepted but not merged: both entries stay in Files.
      EXPECT_EQ(m->Files.size(), c.paths.size());
    } else {
      ASSERT_FALSE(m) << c.paths[0];
      EXPECT_EQ(m.error().message, c.error);
    }
  }
}

TEST(Manifest, SizeLimits) {
  struct Case {
    std::string size;
    bool accepted;
  };
  // The bound is inclusive: 8589934592 bytes, 8 GiB, pass and one more does not. 1e3 is refused
  // although its value is whole.
  const Case cases[] = {
      {"0", true},
      {"8589934592", true},
      {"8589934593", false},
      {"-1", false},
      {"-9223372036854775808", false},
      {"9223372036854775807", false},
      {"9223372036854775808", false},  // beyond a signed 64-bit number
      {"1.5", false},
      {"1e3", false},
      {"\"5\"", false},
  };
  for (const auto& c : cases) {
    auto m = decodeText(manifestOf(entry("a.txt", c.size)));
    EXPECT_EQ(m.has_value(), c.accepted) << c.size;
  }
}

// Every way to be invalid gives the one text.
TEST(Manifest, InvalidDocuments) {
  const std::string good = entry("a.txt");
  // Where a good entry stands before a bad one, the single bad entry must refuse the whole list.
  // An empty list is refused too, and so is a digest with one uppercase letter.
  const std::string invalid[] = {
      "",
      "not json",
      "[]",
      "[" + good + "]",
      "null",
      "42",
      R"({})",
      R"({"version":1})",
      R"({"files":null})",
      R"({"files":[]})",
      R"({"files":{}})",
      R"({"files":[5]})",
      R"({"files":[null]})",
      R"({"version":"1","files":[)" + good + "]}",
      R"({"version":1.5,"files":[)" + good + "]}",
      manifestOf(R"({"p":"a.txt","s":1,"h":")" + digest + R"(","keep":"yes"})"),
      manifestOf(R"({"p":"a.txt","s":1,"h":")" + digest + R"(","x":1})"),
      manifestOf(R"({"p":5,"s":1,"h":")" + digest + R"("})"),
      manifestOf(R"({"p":"a.txt","s":1,"h":null})"),
      manifestOf(R"({"s":1,"h":")" + digest + R"("})"),
      manifestOf(good + "," + entry("../escape.txt")),
      manifestOf(good + "," + entry("Data\\\\a.txt")),
      manifestOf(good + "," + entry("con")),
      manifestOf(entry("a.txt", "1", "A" + std::string(63, 'a'))),
      manifestOf(entry("a.txt", "1", std::string(63, 'a'))),
      manifestOf(entry("a.txt", "1", std::string(65, 'a'))),
      manifestOf(entry("a.txt", "1", std::string(63, 'a') + "g")),
      R"({"files":[)" + good,  // cut off
      std::string(100000, '['),  // nested beyond the depth limit, before or after the entries
      R"({"files":[)" + good + R"(],"extra":)" + std::string(100000, '{'),
  };
  for (const auto& text : invalid) {
    auto m = decodeText(text);
    ASSERT_FALSE(m) << text;
    EXPECT_EQ(m.error().message, "Неверный список файлов") << text;
  }
}

TEST(Manifest, ABodyThatBreaksOffIsInvalid) {
  const std::string text = manifestOf(entry("a.txt") + "," + entry("b.txt"));
  // The text is 205 bytes long, so the body fails after 102, inside the first entry's hash. The
  // "connection reset" of the read is not what the caller sees.
  TextBody body(text, text.size() / 2);
  auto m = decodeManifest(body);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "Неверный список файлов");
}

TEST(Manifest, TheValueMustEndWithin32MiB) {
  // Padding inside an ignored key puts the closing brace at an exact offset.
  auto sized = [](std::size_t total) {
    // There is no version key here, and the document is still accepted.
    const std::string head = R"({"files":[)" + entry("a.txt") + R"(],"pad":")";
    const std::string tail = "\"}";
    // The padding makes the text exactly total bytes long. The total must not be smaller than head
    // and tail together, or the unsigned subtraction wraps.
    return head + std::string(total - head.size() - tail.size(), ' ') + tail;
  };
  const std::string atLimit = sized(manifestReadLimit);
  EXPECT_TRUE(decodeText(atLimit));
  // The limit applies to the value, not to the body: what follows the closing brace may lie beyond
  // it.
  EXPECT_TRUE(decodeText(atLimit + "trailing text beyond the limit"));

  TextBody longer(sized(manifestReadLimit + 1));
  auto m = decodeManifest(longer);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "Неверный список файлов");
  EXPECT_LE(longer.given(), manifestReadLimit + 1);
}

}  // namespace
}  // namespace halvek::sync
