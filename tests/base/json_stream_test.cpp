/*
 * Decodes JSON into small records and checks which values are stored, which documents are refused
 * and how much of a source is read. A record is described by a function such as readSample, which
 * ties JSON names to struct members through a Record; decode runs it over a text in memory or over
 * a source read in pieces. decodeMembers instead hands each member of one outer object to a
 * callback. Most tests are tables whose rows pair a document with its expected outcome. Base64,
 * which byte fields are written in, is tested on its own at the end.
 */
#include "base/json_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace halvek::base {
namespace {

// Serves both as a nested record and as a list element. Its JSON name is "sha256", given in
// readInner; the C++ member name plays no part in decoding.
struct Inner {
  std::string Sha;
};

// Has one member for each kind of field a Record can read. The initial values are what a test sees
// when a field is absent or null.
struct Sample {
  std::int64_t Number = 0;
  bool Flag = false;
  std::string Text;
  Bytes Data;
  Inner Nested;
  std::vector<Inner> Items;
};

void readInner(Record& r, Inner& inner) { r.field("sha256", inner.Sha); }

// Each call returns an object to chain on, so the fields form one expression. Nested records and
// list elements are passed on to readInner.
void readSample(Record& r, Sample& s) {
  r.field("number", s.Number)
      .field("flag", s.Flag)
      .field("text", s.Text)
      .field("data", s.Data)
      .record("nested", s.Nested, readInner)
      .list("items", s.Items, readInner);
}

// Strict by default: anything but white space after the value fails the decoding unless a test
// asks for Rest::ignored.
Result<Sample> decodeText(std::string_view text, Rest rest = Rest::whiteSpaceOnly) {
  return decode<Sample>(text, rest, readSample);
}

// Hands out a text in small pieces, optionally failing once it has given `failAfter` bytes.
struct TextSource {
  std::string text;
  std::size_t piece = 7;
  // The default is larger than any text, so a source does not fail unless a test sets this.
  std::size_t failAfter = std::string::npos;
  // Public so that tests can check how many bytes the decoder asked for.
  std::size_t given = 0;

  // Derives from no reader class, so decode has to accept a source by its read method. Returns 0
  // at the end of the text.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) {
    // Tested before reading, and a read is not cut short at failAfter. With pieces of 4 and
    // failAfter 8, two reads succeed and the third fails.
    if (given >= failAfter) return fail("connection reset");
    std::size_t n = std::min({buffer.size(), piece, text.size() - given});
    std::memcpy(buffer.data(), text.data() + given, n);
    given += n;
    return n;
  }
};

Result<Sample> decodeSource(TextSource& source, std::size_t limit, Rest rest) {
  return decode<Sample>(source, limit, rest, readSample);
}

TEST(Record, ReadsEveryKindOfField) {
  auto s = decodeText(
      R"({"number":-9223372036854775808,"flag":true,"text":"Привет <b>","data":"AAEC/w==",)"
      R"("nested":{"sha256":"ab"},"items":[{"sha256":"1"},null,{"sha256":"3","extra":[1]}],"unknown":{"x":1}})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->Number, INT64_MIN);
  EXPECT_TRUE(s->Flag);
  EXPECT_EQ(s->Text, "Привет <b>");
  // AAEC holds the 6-bit values 0, 0, 4, 2, which join to the bytes 0, 1, 2; the padded group /w==
  // holds the single byte 255.
  EXPECT_EQ(s->Data, (Bytes{0, 1, 2, 255}));
  EXPECT_EQ(s->Nested.Sha, "ab");
  // Stops the test if the count is off, because the lines below index the list. The null in the
  // middle must keep its place, or the third element would move up.
  ASSERT_EQ(s->Items.size(), 3u);
  EXPECT_EQ(s->Items[0].Sha, "1");
  EXPECT_EQ(s->Items[1].Sha, "");  // a null element is an empty record
  EXPECT_EQ(s->Items[2].Sha, "3");
}

// The document itself may also be null, which decodes like an empty object rather than as a wrong
// type.
TEST(Record, AbsentOrNullFieldsStayEmpty) {
  for (std::string_view text :
       {"{}", "null", R"({"number":null,"flag":null,"text":null,"data":null,"nested":null,"items":null})"}) {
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

TEST(Record, AValueOfTheWrongTypeIsAnError) {
  // Integers must be written as integers: 1.0 and 1e2 are refused although their values are whole.
  // 9223372036854775808 is one above the largest 64-bit value and -9223372036854775809 one below
  // the smallest. Text is not converted to numbers or flags, nor the other way round.
  const char* wrong[] = {
      R"({"number":"5"})",
      R"({"number":1.0})",
      R"({"number":1.5})",
      R"({"number":1e2})",
      R"({"number":9223372036854775808})",
      R"({"number":18446744073709551615})",
      R"({"number":-9223372036854775809})",
      R"({"number":true})",
      R"({"number":[1]})",
      R"({"flag":"true"})",
      R"({"flag":1})",
      R"({"text":5})",
      R"({"text":["a"]})",
      R"({"text":{"a":"b"}})",
      R"({"data":"AAE"})",
      R"({"data":"AA=E"})",
      R"({"data":"AA E"})",
      R"({"data":5})",
      R"({"nested":"x"})",
      R"({"nested":[]})",
      R"({"nested":{"sha256":5}})",
      R"({"items":{}})",
      R"({"items":"x"})",
      R"({"items":[5]})",
      R"({"items":[[]]})",
      R"({"items":[{"sha256":false}]})",
      R"([])",
      R"("text")",
      R"(5)",
  };
  for (const char* text : wrong) {
    EXPECT_FALSE(decodeText(text)) << text;
  }
  // The largest value that fits is accepted, which places the limit exactly between this number
  // and the refused one above.
  auto edge = decodeText(R"({"number":9223372036854775807})");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->Number, INT64_MAX);
}

TEST(Record, NamesMatchWithoutRegardToLetterCase) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // An exact name beats any other spelling; among other spellings the first in byte order wins,
  // and of equal keys the last. So Text, Text, TEXT gives "three": TEXT sorts before Text because
  // E is 0x45 and e is 0x65, although it comes last in the document.
  const Case cases[] = {
      {R"({"TEXT":"upper"})", "upper"},
      {R"({"TeXt":"mixed"})", "mixed"},
      {R"({"Text":"folded","text":"exact"})", "exact"},  // the exact name wins
      {R"({"text":"exact","TEXT":"folded"})", "exact"},
      {R"({"TEXT":"first","Text":"second"})", "first"},  // first in byte order
      {R"({"Text":"second","TEXT":"first"})", "first"},
      {R"({"text":"one","text":"two"})", "two"},  // of equal keys, the last
      {R"({"Text":"one","Text":"two"})", "two"},
      {R"({"Text":"one","Text":"two","TEXT":"three"})", "three"},
      {R"({"text":"exact","Text":"folded","text":"again"})", "again"},
      {R"({"text":"exact","text":null})", ""},  // the chosen member is null: absent, no other is taken
      {R"({"TEXT":null,"Text":"second"})", ""},
      {R"({"Text":"second","TEXT":null})", ""},
      {"{\"\xC5\xBF" "ext\":\"no\"}", ""},  // LONG S folds to s, not t
      {"{\"te\xE2\x84\xAA" "t\":\"no\"}", ""},  // KELVIN SIGN folds to k, not x
      {R"({"texts":"longer"})", ""},
      {R"({"tex":"shorter"})", ""},
      {R"({"text":"é"})", "é"},
  };
  for (const auto& c : cases) {
    auto s = decodeText(c.text);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->Text, c.expected) << c.text;
  }
}

// Only the member a field takes can refuse the record; the others are not read.
TEST(Record, OnlyTheChosenMemberCounts) {
  struct Case {
    std::string text;
    bool decodes;
  };
  // The choice follows the name rules, and only then does the type count. In
  // {"Number":5,"NUMBER":"bad"} the key NUMBER is taken, since U sorts before u, and its text
  // value refuses the record. An error in an earlier candidate must be dropped once a better one
  // replaces it, or {"number":"bad","number":5} would fail.
  const Case cases[] = {
      {R"({"number":"bad","number":5})", true},
      {R"({"number":5,"number":"bad"})", false},
      {R"({"NUMBER":5,"Number":"bad"})", true},
      {R"({"Number":"bad","NUMBER":5})", true},
      {R"({"Number":"bad","Number":5})", true},
      {R"({"Number":5,"Number":"bad"})", false},
      {R"({"Number":5,"NUMBER":"bad"})", false},
      {R"({"Number":"bad","number":5})", true},
      {R"({"number":5,"Number":"bad"})", true},
      {R"({"items":[5],"items":[{"sha256":"a"}]})", true},
      {R"({"ITEMS":[{"sha256":"a"}],"items":[5]})", false},
      {R"({"nested":{"sha256":5},"Nested":{"sha256":"a"}})", false},
      {R"({"Nested":{"sha256":5},"nested":{"sha256":"a"}})", true},
      {R"({"Nested":{"sha256":5},"nested":null})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeText(c.text).has_value(), c.decodes) << c.text;
  }

  // ITEMS sorts before Items, so it wins though it comes later. The key items2 is a different name
  // and must not clear the list.
  auto lists = decodeText(R"({"Items":[{"sha256":"a"},{"sha256":"b"}],"ITEMS":[{"sha256":"c"}],"items2":[]})");
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->Items.size(), 1u);  // the earlier list was replaced, not added to
  EXPECT_EQ(lists->Items[0].Sha, "c");

  // A later nested member replaces the earlier one whole: its absent fields do not mix in.
  auto nested = decodeText(R"({"NESTED":{"sha256":"upper"},"nested":{}})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->Nested.Sha, "");
}

TEST(Record, AnElementThatIsRefusedRefusesTheList) {
  auto notEmpty = [](const Inner& inner) { return !inner.Sha.empty(); };
  // The check runs on an element after readInner has filled it. A null element reaches it as an
  // empty Inner, so its Sha is empty and it is refused.
  auto read = [&](Record& r, Sample& s) { r.list("items", s.Items, readInner, notEmpty); };
  struct Case {
    std::string text;
    bool decodes;
    std::size_t items;
  };
  // A refusal belongs to the member it occurred in. In the last row the exact name items is the
  // one taken, so the empty element under Items does no harm.
  const Case cases[] = {
      {R"({"items":[{"sha256":"a"},{"sha256":"b"}]})", true, 2},
      {R"({"items":[{"sha256":"a"},{}]})", false, 0},
      {R"({"items":[{"sha256":"a"},null]})", false, 0},  // null is an empty record, and checked as one
      {R"({"items":[{},{"sha256":"a"}]})", false, 0},
      {R"({"items":[{},5,[[]],{"sha256":false}]})", false, 0},  // what follows a refusal is not read
      {R"({"items":[{}],"items":[{"sha256":"a"}]})", true, 1},  // a later member still takes its place
      {R"({"items":[{"sha256":"a"}],"Items":[{}]})", true, 1},
  };
  for (const auto& c : cases) {
    auto s = decode<Sample>(c.text, Rest::whiteSpaceOnly, read);
    ASSERT_EQ(s.has_value(), c.decodes) << c.text;
    if (s) {
      EXPECT_EQ(s->Items.size(), c.items) << c.text;
    }
  }
  // Elements after the refused one are skipped, not read and checked.
  int checked = 0;
  auto counted = decode<Sample>(R"({"items":[{"sha256":"a"},{},{"sha256":"b"},null]})", Rest::whiteSpaceOnly,
                                [&](Record& r, Sample& s) {
                                  r.list("items", s.Items, readInner, [&](const Inner& inner) {
                                    ++checked;
                                    return !inner.Sha.empty();
                                  });
                                });
  EXPECT_FALSE(counted);
  // The first element passes and the empty one is refused, which makes two calls; the "b" element
  // and the null after it add none.
  EXPECT_EQ(checked, 2);
}

TEST(Decode, RestAfterTheFirstValue) {
  struct Case {
    std::string text;
    Rest rest;
    bool decodes;
  };
  // Texts with a NUL are built with an explicit length, since a plain literal would end at the
  // NUL: 12 bytes of JSON, the NUL and 7 more make 20. Ignoring the rest excuses only what follows
  // a complete value; an unfinished or malformed value is refused in both modes.
  const Case cases[] = {
      {R"({"text":"a"} trailing junk)", Rest::ignored, true},
      {R"({"text":"a"}{"b":2})", Rest::ignored, true},
      {R"({"text":"a"} trailing junk)", Rest::whiteSpaceOnly, false},
      {"{\"text\":\"a\"} \t\r\n", Rest::whiteSpaceOnly, true},
      {R"({"text":"a"}{"b":2})", Rest::whiteSpaceOnly, false},
      {R"({"text":"a"}{)", Rest::whiteSpaceOnly, false},
      {std::string("{\"text\":\"a\"}\0garbage", 20), Rest::whiteSpaceOnly, false},  // a NUL is no white space
      {std::string("{\"text\":\"a\"} \0", 14), Rest::whiteSpaceOnly, false},
      {std::string("{\"text\":\"a\"}\0garbage", 20), Rest::ignored, true},
      {R"({"text":)", Rest::ignored, false},
      {"", Rest::ignored, false},
      {"  ", Rest::whiteSpaceOnly, false},
      {"nul", Rest::ignored, false},
      {R"({"text":"a",})", Rest::ignored, false},
      {R"({"unknown":[1,}],"text":"a"})", Rest::ignored, false},  // skipped members are still JSON
      {"\"unterminated", Rest::ignored, false},
  };
  for (const auto& c : cases) {
    auto s = decodeText(c.text, c.rest);
    EXPECT_EQ(s.has_value(), c.decodes) << c.text;
    if (s) {
      EXPECT_EQ(s->Text, "a") << c.text;
    }
  }
}

TEST(Decode, NestingBeyondTheLimitIsRefusedWherever) {
  // Gives depth arrays inside one another, properly closed, so depth alone can make it fail.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The document is one level; an unknown member's value fills the rest.
  const std::string deepest = R"({"text":"a","unknown":)" + nested(jsonDepthLimit - 1) + "}";
  auto s = decodeText(deepest);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->Text, "a");
  // One array more than above: the outer object plus jsonDepthLimit arrays is one level too many.
  EXPECT_FALSE(decodeText(R"({"text":"a","unknown":)" + nested(jsonDepthLimit) + "}"));
  // Levels opened by known fields count too: document, list and element make three, and
  // jsonDepthLimit - 2 more go one past the limit.
  EXPECT_FALSE(decodeText(R"({"items":[{"sha256":"a","x":)" + nested(jsonDepthLimit - 2) + "}]}"));

  // Far beyond it, unclosed, as a hostile answer would be: refused without
  // crashing, whatever reads it.
  const std::string hostile(100000, '[');
  // With the rest ignored, the refusal cannot come from trailing bytes; the message checked below
  // shows that depth was the cause.
  auto refused = decodeText(hostile, Rest::ignored);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "JSON nested deeper than " + std::to_string(jsonDepthLimit) + " levels");
  EXPECT_FALSE(decodeText(R"({"unknown":)" + hostile, Rest::ignored));
  EXPECT_FALSE(decodeText(R"({"items":[{"x":)" + std::string(100000, '{'), Rest::ignored));
  TextSource source{.text = hostile, .piece = 4096};
  EXPECT_FALSE(decodeSource(source, hostile.size(), Rest::ignored));
  // The callback does nothing, as only the overall result is of interest here.
  EXPECT_FALSE(decodeMembers<Inner>(R"({"a":)" + hostile, Rest::ignored, readInner,
                                    [](std::string, Inner*, const Result<void>&) {}));
}

TEST(DecodeSource, ReadsTheValueAcrossPieces) {
  // With the default pieces of 7 bytes, the long string and the list are both cut by read
  // boundaries, so state has to carry over from one read to the next.
  TextSource source{.text = R"({"text":"a long enough value to span pieces","items":[{},{},{}]} rest)"};
  auto s = decodeSource(source, 1024, Rest::ignored);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->Text, "a long enough value to span pieces");
  EXPECT_EQ(s->Items.size(), 3u);
}

TEST(DecodeSource, StopsReadingWhenTheValueEnds) {
  // The rest is never asked for: a slow or endless body after the value does not matter.
  TextSource source{.text = std::string(R"({"a":1})") + std::string(1000, 'x'), .piece = 7};
  ASSERT_TRUE(decodeSource(source, 1 << 20, Rest::ignored));
  // A count of 7 means no second read was made. A decoder that looked ahead by even one byte would
  // have been given 14.
  EXPECT_EQ(source.given, 7u);
}

TEST(DecodeSource, TheValueMustEndWithinTheLimit) {
  const std::string value = R"({"text":"0123456"})";  // 18 bytes
  struct Case {
    std::string text;
    std::size_t limit;
    Rest rest;
    bool decodes;
  };
  // The limit covers the value and, in strict mode, the white space after it as well. In ignored
  // mode, bytes beyond the limit do not matter once the value is complete.
  const Case cases[] = {
      {value, 18, Rest::ignored, true},
      {value + "garbage", 18, Rest::ignored, true},
      {value, 17, Rest::ignored, false},
      {value, 18, Rest::whiteSpaceOnly, true},         // the source ends at the limit
      {value + " ", 18, Rest::whiteSpaceOnly, false},  // it goes on beyond it
      {value + " ", 19, Rest::whiteSpaceOnly, true},
      {value + std::string(1, '\0'), 19, Rest::whiteSpaceOnly, false},  // a NUL is no white space
      {value + std::string(1, '\0') + "x", 64, Rest::ignored, true},
      {"null", 4, Rest::ignored, true},
      {"null ", 4, Rest::whiteSpaceOnly, false},
      {"nulll", 4, Rest::ignored, true},  // a literal ends by itself, the rest is ignored
  };
  for (const auto& c : cases) {
    // The verdict must not depend on piece size: with 1 the value arrives byte by byte, with 64 as
    // much as the decoder's buffer takes.
    for (std::size_t piece : {1u, 4u, 64u}) {
      TextSource source{.text = c.text, .piece = piece};
      auto s = decodeSource(source, c.limit, c.rest);
      EXPECT_EQ(s.has_value(), c.decodes) << c.text << " limit " << c.limit << " piece " << piece;
      // The one extra byte is what it takes to tell a source that ends at the limit from one that
      // goes on.
      EXPECT_LE(source.given, c.limit + 1);
    }
  }
  TextSource longer{.text = value, .piece = 64};
  auto s = decodeSource(longer, 17, Rest::ignored);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "JSON value longer than 17 bytes");
}

TEST(DecodeSource, AReadErrorFailsWithItsMessage) {
  // Two reads of 4 bytes succeed and the third fails, while the value is still open at byte 8.
  TextSource source{.text = R"({"text":"0123456789"})", .piece = 4, .failAfter = 8};
  auto s = decodeSource(source, 1024, Rest::ignored);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "connection reset");
}

TEST(DecodeSource, AReadErrorAfterTheValueDoesNotMatterWhenTheRestIsIgnored) {
  TextSource source{.text = R"({"a":1}xx)", .piece = 7, .failAfter = 7};
  EXPECT_TRUE(decodeSource(source, 1024, Rest::ignored));
  // Same source, but strict mode must learn what follows the value. That takes another read, and
  // this one fails.
  TextSource strict{.text = R"({"a":1}xx)", .piece = 7, .failAfter = 7};
  EXPECT_FALSE(decodeSource(strict, 1024, Rest::whiteSpaceOnly));
}

// Members of an object of records, as the caller is handed them.
struct Taken {
  std::string key;
  // True when the callback received a record, that is, when the member's value was an object.
  bool record;
  std::string text;
  std::int64_t number;
  // Whether the member decoded without error. It is also true for members that are not objects,
  // for which no record is handed over.
  bool decoded;
  bool operator==(const Taken&) const = default;
};

// Flattens each callback call into a Taken, so that a test can compare the whole sequence with one
// list.
Result<std::vector<Taken>> members(std::string_view text) {
  std::vector<Taken> taken;
  auto decoded = decodeMembers<Sample>(text, Rest::whiteSpaceOnly, readSample,
                                       [&](std::string key, Sample* s, const Result<void>& ok) {
                                         // The pointer is null for a value that is not an object,
                                         // so text and number fall back to empty and 0 instead of
                                         // being read.
                                         taken.push_back({std::move(key), s != nullptr, s ? s->Text : "",
                                                          s ? s->Number : 0, ok.has_value()});
                                       });
  // If the document as a whole fails, the members collected so far are dropped with it.
  if (!decoded) return fail(decoded.error());
  return taken;
}

TEST(DecodeMembers, HandsOnEachMemberInDocumentOrder) {
  auto taken = members(R"({"b":{"text":"one","number":2},"a":5,"b":{"TEXT":"again"},"c":null,"d":[{}],"e":{}})");
  ASSERT_TRUE(taken) << taken.error().message;
  // Both members named b are handed on, unlike a Record field, which settles on one. The second
  // has number 0, not 2, so nothing carries over from the first.
  const std::vector<Taken> expected = {
      {"b", true, "one", 2, true},  {"a", false, "", 0, true}, {"b", true, "again", 0, true},
      {"c", false, "", 0, true},    {"d", false, "", 0, true}, {"e", true, "", 0, true},
  };
  EXPECT_EQ(*taken, expected);
}

TEST(DecodeMembers, ARecordInErrorKeepsWhatDidDecode) {
  auto taken = members(R"({"a":{"number":"bad","text":"kept"}})");
  ASSERT_TRUE(taken);
  // A wrong type in one field does not stop the others: text is still filled in, number keeps its
  // 0, and the error is reported for this member alone while the document succeeds.
  const std::vector<Taken> expected = {{"a", true, "kept", 0, false}};
  EXPECT_EQ(*taken, expected);
}

TEST(DecodeMembers, TheDocumentMustBeOneObject) {
  // A null document is refused here, whereas decode reads it as an empty record. An unclosed
  // object fails even though its only member is complete.
  for (std::string_view text : {"[]", "null", "5", "\"x\"", R"({"a":{}} x)", R"({"a":{})", ""}) {
    EXPECT_FALSE(members(text)) << text;
  }
  auto empty = members("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Base64, RoundTripsAndRefusesWhatIsNotBase64) {
  // Lengths 0 to 6 go through each remainder modulo 3 and so through all three forms of padding.
  for (std::string_view text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    Bytes bytes(text.begin(), text.end());
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << text;
  }
  // Three bytes fill the first group. The fourth, b or 0x62, splits into 24 and 32, which are Y
  // and g, and two padding signs complete the group.
  EXPECT_EQ(base64Encode(Bytes{'f', 'o', 'o', 'b'}), "Zm9vYg==");
  // Line breaks, both CR and LF, are skipped wherever they stand here; a space or tab, as in the
  // list below, is an error.
  EXPECT_EQ(base64Decode("Zm9v\r\nYmFy\n"), (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
  // Besides wrong lengths and misplaced padding, the symbols - and _ are refused. In QR== the R is
  // 17, or 010001: its upper two bits complete the byte and the lower four are left over, so they
  // must be zero. Accepting them would let several texts stand for the same bytes.
  for (std::string_view bad : {"Zm9", "Zm9vY", "Zm=v", "Z===", "Zg==Zg==", "Zm9v YmFy", "Zm9v\tYmFy", "Zm-_",
                               // unused bits of the last symbol set: "QQ==", "Zg==" and "Zm8=" have them zero
                               "QR==", "QX==", "Zh==", "Zm9="}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace halvek::base
