/*
 * Checks parse in its two forms: over a whole text or byte vector, and over a source read piece by
 * piece up to a byte limit. TextSource plays the source and counts what it has handed out, so a
 * test can judge both the result and how far the parser read to get it. Rest runs through nearly
 * all cases, deciding whether bytes after the first value are left alone or must be white space.
 */
#include "base/json_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace halvek::base {
namespace {

// Hands out a text in small pieces, optionally failing once it has given `failAfter` bytes.
struct TextSource {
  std::string text;
  std::size_t piece = 7;
  std::size_t failAfter = std::string::npos;
  // Both the total handed out and the offset of the next read.
  std::size_t given = 0;
  std::size_t reads = 0;

  Result<std::size_t> read(std::span<std::uint8_t> buffer) {
    ++reads;
    // Tested before copying, so a piece that crosses failAfter is still delivered whole and the
    // following call fails.
    if (given >= failAfter) return fail("connection reset");
    // Comes to 0 once the text is used up, which is how the source reports its end; given never
    // passes text.size(), so the subtraction cannot wrap.
    std::size_t n = std::min({buffer.size(), piece, text.size() - given});
    std::memcpy(buffer.data(), text.data() + given, n);
    given += n;
    return n;
  }
};

TEST(Parse, RestAfterTheFirstValue) {
  struct Case {
    std::string text;
    Rest rest;
    bool parses;
  };
  const Case cases[] = {
      {R"({"a":1} trailing junk)", Rest::ignored, true},
      {R"({"a":1}{"b":2})", Rest::ignored, true},
      {R"({"a":1} trailing junk)", Rest::whiteSpaceOnly, false},
      {"{\"a\":1} \t\r\n", Rest::whiteSpaceOnly, true},
      {R"({"a":1}{"b":2})", Rest::whiteSpaceOnly, false},
      {R"({"a":)", Rest::ignored, false},
      {"", Rest::ignored, false},
      {"  ", Rest::whiteSpaceOnly, false},
      {"nul", Rest::ignored, false},
      {R"({"a":1,})", Rest::ignored, false},
      {"\"unterminated", Rest::ignored, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text, c.rest).has_value(), c.parses) << c.text;
  }
}

TEST(Parse, KeepsTypesAndLastOfDuplicateKeys) {
  // The u value is 2^64 - 1, which fits only an unsigned integer; 1e2 is a whole number but its
  // exponent makes it a float.
  auto v = parse(R"({"i":-5,"u":18446744073709551615,"f":1.5,"e":1e2,"s":"é","a":[null,true],"i":7})",
                 Rest::whiteSpaceOnly);
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["i"].is_number_integer());
  EXPECT_EQ((*v)["i"].get<int>(), 7);
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_EQ((*v)["s"].get<std::string>(), "é");
  EXPECT_EQ((*v)["a"].dump(), "[null,true]");
}

TEST(Parse, FromBytes) {
  const std::string text = R"({"Version":3} )";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto v = parse(bytes, Rest::whiteSpaceOnly);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["Version"].get<int>(), 3);
}

// A parser that recursed once per bracket could run out of stack here, and so could the
// destruction of the result, which happens in the same statement.
TEST(Parse, DeepNestingIsNoProblem) {
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  EXPECT_TRUE(parse(deep, Rest::whiteSpaceOnly));
}

TEST(ParseSource, ReadsTheValueAcrossPieces) {
  TextSource source{.text = R"({"name":"a long enough value to span pieces","n":[1,2,3]} rest)"};
  auto v = parse(source, 1024, Rest::ignored);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ((*v)["name"].get<std::string>(), "a long enough value to span pieces");
  EXPECT_EQ((*v)["n"].size(), 3u);
}

TEST(ParseSource, StopsReadingWhenTheValueEnds) {
  // The rest is never asked for: a slow or endless body after the value does not matter.
  TextSource source{.text = std::string(R"({"a":1})") + std::string(1000, 'x'), .piece = 7};
  ASSERT_TRUE(parse(source, 1 << 20, Rest::ignored));
  // The object is exactly one piece long, so a second read would have raised this to 14.
  EXPECT_EQ(source.given, 7u);
}

TEST(ParseSource, TheValueMustEndWithinTheLimit) {
  const std::string value = R"({"a":"0123456789"})";  // 18 bytes
  struct Case {
    std::string text;
    std::size_t limit;
    Rest rest;
    bool parses;
  };
  const Case cases[] = {
      {value, 18, Rest::ignored, true},
      {value + "garbage", 18, Rest::ignored, true},
      {value, 17, Rest::ignored, false},
      {value, 18, Rest::whiteSpaceOnly, true},   // the source ends at the limit
      {value + " ", 18, Rest::whiteSpaceOnly, false},  // it goes on beyond it
      {value + " ", 19, Rest::whiteSpaceOnly, true},
      {"12345", 5, Rest::ignored, true},
      {"123456", 5, Rest::ignored, false},  // a number cut at the limit did not end there
      {"12345 ", 5, Rest::whiteSpaceOnly, false},
  };
  for (const auto& c : cases) {
    // With pieces of 64 the source could give every text at once, so only the size of the buffer
    // it is passed holds it to the limit.
    for (std::size_t piece : {1u, 4u, 64u}) {
      TextSource source{.text = c.text, .piece = piece};
      auto v = parse(source, c.limit, c.rest);
      EXPECT_EQ(v.has_value(), c.parses) << c.text << " limit " << c.limit << " piece " << piece;
      // One byte past the limit may be taken, to tell a source that ends there from one that goes
      // on, as with 12345 and 123456 at limit 5.
      EXPECT_LE(source.given, c.limit + 1);
    }
  }
}

TEST(ParseSource, AReadErrorFailsWithItsMessage) {
  // Two reads deliver the first 8 bytes, which end inside the string, and the third fails.
  TextSource source{.text = R"({"a":"0123456789"})", .piece = 4, .failAfter = 8};
  auto v = parse(source, 1024, Rest::ignored);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "connection reset");
}

TEST(ParseSource, AReadErrorAfterTheValueDoesNotMatterWhenTheRestIsIgnored) {
  TextSource source{.text = R"({"a":1}xx)", .piece = 7, .failAfter = 7};
  EXPECT_TRUE(parse(source, 1024, Rest::ignored));
  // A new source, because the first has already advanced. Here the parser must look past the
  // closing brace, and that second read fails.
  TextSource strict{.text = R"({"a":1}xx)", .piece = 7, .failAfter = 7};
  EXPECT_FALSE(parse(strict, 1024, Rest::whiteSpaceOnly));
}

}  // namespace
}  // namespace halvek::base
