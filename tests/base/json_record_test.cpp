/*
 * Checks how a JSON document becomes a struct through Record. decodeText parses the text strictly
 * and passes the document to decode, which runs readSample to tie each key to a member; readInner
 * does the same for the nested object and for each list element. Absent and null fields leave the
 * defaults, while a value of the wrong type fails the whole decode. The last test covers the
 * base64 functions by themselves.
 */
#include "base/json_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace halvek::base {
namespace {

struct Inner {
  std::string Sha;
};

struct Sample {
  // The defaults count: a field that is absent, null or refused leaves them standing, and the
  // tests look for them.
  std::int64_t Number = 0;
  bool Flag = false;
  std::string Text;
  Bytes Data;
  Inner Nested;
  std::vector<Inner> Items;
};

// Serves both the single nested record and the elements of the list, so a change here affects
// both.
void readInner(Record& r, Inner& inner) { r.field("sha256", inner.Sha); }

void readSample(Record& r, Sample& s) {
  r.field("number", s.Number)
      .field("flag", s.Flag)
      .field("text", s.Text)
      .field("data", s.Data)
      .record("nested", s.Nested, readInner)
      .list("items", s.Items, readInner);
}

// Syntax errors and type errors both come back as a failed Result, so a case meant to show a wrong
// type has to be valid JSON.
Result<Sample> decodeText(std::string_view text) {
  auto document = parse(text, Rest::whiteSpaceOnly);
  if (!document) return fail(document.error());
  return decode<Sample>(*document, readSample);
}

TEST(Record, ReadsEveryKindOfField) {
  auto s = decodeText(
      R"({"number":-9223372036854775808,"flag":true,"text":"Привет <b>","data":"AAEC/w==",)"
      R"("nested":{"sha256":"ab"},"items":[{"sha256":"1"},null,{"sha256":"3","extra":[1]}],"unknown":{"x":1}})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->Number, INT64_MIN);
  EXPECT_TRUE(s->Flag);
  EXPECT_EQ(s->Text, "Привет <b>");
  // AAEC holds the bytes 0, 1, 2 and /w== the single byte 255.
  EXPECT_EQ(s->Data, (Bytes{0, 1, 2, 255}));
  EXPECT_EQ(s->Nested.Sha, "ab");
  // The null element keeps its place, and the unknown keys in the document and in the third item
  // cause no error.
  ASSERT_EQ(s->Items.size(), 3u);
  EXPECT_EQ(s->Items[0].Sha, "1");
  EXPECT_EQ(s->Items[1].Sha, "");  // a null element is an empty record
  EXPECT_EQ(s->Items[2].Sha, "3");
}

TEST(Record, AbsentOrNullFieldsStayEmpty) {
  for (std::string_view text : {"{}", "null", R"({"number":null,"flag":null,"text":null,"data":null,"nested":null,"items":null})"}) {
    auto s = decodeText(text);
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(s->Number, 0);
    EXPECT_FALSE(s->Flag);
    EXPECT_TRUE(s->Text.empty());
    EXPECT_TRUE(s->Data.empty());
    EXPECT_TRUE(s->Nested.Sha.empty());
    EXPECT_TRUE(s->Items.empty());
  }
}

// 1.0 and 1e2 are refused although their values are whole, since they are written as floats. The
// two long integers lie one beyond either end of the 64-bit range.
TEST(Record, AValueOfTheWrongTypeIsAnError) {
  const char* wrong[] = {
      R"({"number":"5"})",
      R"({"number":1.0})",
      R"({"number":1.5})",
      R"({"number":1e2})",
      R"({"number":9223372036854775808})",
      R"({"number":-9223372036854775809})",
      R"({"number":true})",
      R"({"flag":"true"})",
      R"({"flag":1})",
      R"({"text":5})",
      R"({"text":["a"]})",
      R"({"data":"AAE"})",
      R"({"data":"AA=E"})",
      R"({"data":"AA E"})",
      R"({"data":5})",
      R"({"nested":"x"})",
      R"({"nested":{"sha256":5}})",
      R"({"items":{}})",
      R"({"items":[5]})",
      R"({"items":[{"sha256":false}]})",
      R"([])",
      R"("text")",
      R"(5)",
  };
  for (const char* text : wrong) {
    EXPECT_FALSE(decodeText(text)) << text;
  }
  auto edge = decodeText(R"({"number":9223372036854775807})");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->Number, INT64_MAX);
}

TEST(Record, KeepsReadingAfterAnErrorForLenientCallers) {
  auto document = parse(R"({"number":"bad","text":"kept"})", Rest::ignored);
  ASSERT_TRUE(document);
  Sample s;
  // Uses Record directly instead of decode, so the half-filled struct can be looked at after the
  // failure. The good text field that follows does not clear the error.
  Record r(*document);
  readSample(r, s);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(s.Number, 0);
  EXPECT_EQ(s.Text, "kept");
}

TEST(Record, NamesMatchWithoutRegardToLetterCase) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"TEXT":"upper"})", "upper"},
      {R"({"TeXt":"mixed"})", "mixed"},
      {R"({"Text":"folded","text":"exact"})", "exact"},     // the exact name wins
      {R"({"text":"exact","TEXT":"folded"})", "exact"},
      {R"({"TEXT":"first","Text":"second"})", "first"},     // first in byte order
      {"{\"\xC5\xBF" "ext\":\"no\"}", ""},  // LONG S folds to s, not t
      {"{\"te\xE2\x84\xAA" "t\":\"no\"}", ""},  // KELVIN SIGN folds to k, not x
      {R"({"texts":"longer"})", ""},
      {R"({"tex":"shorter"})", ""},
  };
  for (const auto& c : cases) {
    auto s = decodeText(c.text);
    // A key that does not match counts as unknown, so decoding still succeeds and Text stays
    // empty.
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->Text, c.expected) << c.text;
  }
}

TEST(Base64, RoundTripsAndRefusesWhatIsNotBase64) {
  // Lengths 0 to 6 go through each remainder modulo 3, and so through each amount of padding.
  for (std::string_view text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    Bytes bytes(text.begin(), text.end());
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << text;
  }
  EXPECT_EQ(base64Encode(Bytes{'f', 'o', 'o', 'b'}), "Zm9vYg==");
  // Line breaks are skipped between and after groups, while the spaces and tabs in the list below
  // are refused, as are padding before the end and the URL-safe digits - and _.
  EXPECT_EQ(base64Decode("Zm9v\r\nYmFy\n"), (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
  for (std::string_view bad : {"Zm9", "Zm9vY", "Zm=v", "Z===", "Zg==Zg==", "Zm9v YmFy", "Zm9v\tYmFy", "Zm-_"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace halvek::base
