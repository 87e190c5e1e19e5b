/*
 * Compares the JSON writer's output as whole strings, so key order and escapes are pinned byte for
 * byte, along with the refusal of text that is not UTF-8. Most cases pass an OrderedValue through
 * `written`, sorting it first with sortedObject where it stands for a map. The last test holds
 * appendString to the results of write.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <string>

namespace halvek::base {
namespace {

// A failed write is recorded and the test goes on with an empty string, so the caller's comparison
// fails too instead of reading a value that is not there.
std::string written(const OrderedValue& value, WriteOptions options = {}) {
  auto text = write(value, options);
  EXPECT_TRUE(text) << text.error().message;
  return text.value_or("");
}

TEST(Write, RecordFieldsInDeclarationOrderMapKeysSorted) {
  std::vector<std::pair<std::string, OrderedValue>> members;
  // Added out of order on purpose; byte order puts upper case and "/" first.
  for (const char* key : {"zz/y", "data/b", "Data/a", "data/a", "\xD0\x96", "data"}) {
    members.emplace_back(key, OrderedValue{{"s", 1}, {"m", -2}, {"h", "x"}});
  }
  // "data" comes before "data/a" because it is a prefix. "Ж" starts with byte 0xD0, so it comes
  // last only if bytes are compared as unsigned.
  EXPECT_EQ(written(sortedObject(std::move(members))),
            R"({"Data/a":{"s":1,"m":-2,"h":"x"},"data":{"s":1,"m":-2,"h":"x"},"data/a":{"s":1,"m":-2,"h":"x"},)"
            R"("data/b":{"s":1,"m":-2,"h":"x"},"zz/y":{"s":1,"m":-2,"h":"x"},"Ж":{"s":1,"m":-2,"h":"x"}})");
  EXPECT_EQ(written(OrderedValue{{"Version", 3}, {"SHA256", "ab"}, {"Entry", "a.exe"}, {"News", ""}}),
            R"({"Version":3,"SHA256":"ab","Entry":"a.exe","News":""})");
}

TEST(Write, LastOfEqualMapKeysIsKept) {
  std::vector<std::pair<std::string, OrderedValue>> members = {{"a", 1}, {"b", 2}, {"a", 3}};
  EXPECT_EQ(written(sortedObject(std::move(members))), R"({"a":3,"b":2})");
}

TEST(Write, EscapesForHtmlInKeysAndValues) {
  EXPECT_EQ(written(OrderedValue{{"<k&>", "a<b>&c \"q\" \\ /\n\x01 Ж"}}),
            R"({"\u003ck\u0026\u003e":"a\u003cb\u003e\u0026c \"q\" \\ /\n\u0001 Ж"})");
  EXPECT_EQ(written(OrderedValue{{"dir", "D:\\Games"}, {"pct", -1}, {"text", "Проверка обновлений"}}),
            R"({"dir":"D:\\Games","pct":-1,"text":"Проверка обновлений"})");
}

TEST(Write, LineSeparatorsAndBrokenTextOnlyForScripts) {
  const OrderedValue value{{"text", "a\u2028b\u2029c"}};
  EXPECT_EQ(written(value), "{\"text\":\"a\u2028b\u2029c\"}");
  EXPECT_EQ(written(value, {.forScript = true}), R"({"text":"a\u2028b\u2029c"})");

  // FF and FE are never valid in UTF-8, and E2 80 is the start of a three-byte character. For
  // scripts each of the three becomes one U+FFFD.
  const OrderedValue broken{{"dir", "C:\\\xFF\xFEx\xE2\x80"}};
  EXPECT_FALSE(write(broken));
  const std::string text = written(broken, {.forScript = true});
  EXPECT_EQ(text, "{\"dir\":\"C:\\\\\uFFFD\uFFFDx\uFFFD\"}");
  EXPECT_TRUE(Value::accept(text));
}

TEST(Write, WhatIsWrittenReadsBack) {
  const OrderedValue value{{"n", INT64_MIN}, {"b", false}, {"list", {1, 2}}, {"s", "<&>"}};
  // The last argument turns exceptions off, so a parse error gives a discarded value for the next
  // line to catch.
  const Value back = Value::parse(written(value), nullptr, false);
  ASSERT_FALSE(back.is_discarded());
  EXPECT_EQ(back["n"].get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(back["s"].get<std::string>(), "<&>");
  EXPECT_EQ(back["list"].dump(), "[1,2]");
}

// The streamed string writer must give the same bytes as the document writer,
// and refuse exactly what it refuses.
TEST(AppendString, MatchesTheDocumentWriter) {
  const std::string cases[] = {
      "",
      "plain/path.bin",
      "quote\" back\\slash",
      "\b\f\n\r\t\x01\x1f\x7f",
      "<script>&amp;</script>",
      "\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C",  // Cyrillic
      "\xF0\x9F\x98\x80 \xE2\x80\xA8",             // four-byte and U+2028
      "\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF",  // just below and above the surrogates, the last code point
      "\xC3",                                      // cut short
      "\xC0\xAF",                                  // overlong
      "\xE0\x80\xAF",                              // overlong, three bytes
      "\xED\xA0\x80",                              // a surrogate
      "\xF4\x90\x80\x80",                          // above U+10FFFF
      "\x80 stray",
      "\xF5\x80\x80\x80",
  };
  for (const std::string& text : cases) {
    auto expected = write(OrderedValue(text));
    // The starting "x" shows that text is added after what was there, and that a refusal leaves
    // the string unchanged.
    std::string out = "x";
    const bool appended = appendString(out, text);
    EXPECT_EQ(appended, expected.has_value()) << text;
    EXPECT_EQ(out, appended ? "x" + *expected : "x") << text;
  }
}

}  // namespace
}  // namespace halvek::base
