// The JSON reader against nlohmann-json, the parser the launcher used before:
// every case is read by both, in both modes of what may follow the value, and
// by the reader from the whole text and from sources that cut it anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_stream.h"
#include "fuzz/json_reference.h"

namespace halvek::base {
namespace {

using fuzz::readerTrace;
using fuzz::referenceTrace;

// The reader's trace of text, in every way of reading it, against the reference's.
void expectAgreement(const std::string& text) {
  for (Rest rest : {Rest::ignored, Rest::whiteSpaceOnly}) {
    const fuzz::JsonTrace reference = referenceTrace(text, rest);
    for (std::size_t piece : {0u, 1u, 2u, 3u, 5u, 64u}) {
      const fuzz::JsonTrace ours = readerTrace(text, rest, piece);
      EXPECT_EQ(ours.outcome, reference.outcome)
          << "text " << ::testing::PrintToString(text) << " piece " << piece << (rest == Rest::ignored ? "" : " strict");
      EXPECT_EQ(ours.events, reference.events) << ::testing::PrintToString(text) << " piece " << piece;
    }
  }
}

TEST(JsonReader, AgreesWithTheReferenceOnTrickyDocuments) {
  const std::vector<std::string> cases = {
      // Structure, and what may follow a value.
      "", " ", "{", "}", "[", "]", "[]", "{}", "[[]]", "[1,]", "[,1]", "[1 2]", "{,}", R"({"a"})", R"({"a":})",
      R"({"a":1,})", R"({"a":1 "b":2})", R"({"a" 1})", R"({1:2})", R"({"a":1}})", "[1]]", "[1}", R"({"a":1])",
      R"({"a":[1,{"b":null}],"c":{}} )", "{} x", "{}{}", "{} \t\r\n", "{}\f", "[]  [", "{}\"open", "{}truex",
      "\x01", "#", "/* c */ {}", "{}// c",
      // Literals.
      "true", "false", "null", "tru", "nul", "nulll", "truE", "True", "NaN", "Infinity", "-Infinity", "[t]", "[nul]",
      // Numbers.
      "0", "-0", "00", "01", "-", "-a", "--1", "+1", "1.", "1.e5", ".5", "1.5", "-1.5e-3", "1e", "1e+", "1e-",
      "1E+2", "1e05", "0e0", "0.0e-0", "-0.0", "1x", "0x10", "[01]", "[1.]", "[-]", "[1e]", "9223372036854775807",
      "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
      "18446744073709551616", "99999999999999999999999999999", "1e308", "1.7976931348623157e308",
      "1.7976931348623159e308", "1e309", "-1e400", "1e-400", "4.9e-324", "2.2250738585072014e-308",
      "0.00000000000000000000000000000000000000000001e-280", "1" + std::string(308, '0'),
      "1" + std::string(309, '0'), "-1" + std::string(400, '0') + ".5", "0." + std::string(400, '0') + "1e400",
      "1e99999999999999999999", "1e-99999999999999999999", "[1e999]", "[1,1e999,", R"({"a":5)",
      // Strings and escapes.
      R"("")", R"("a)", R"("\)", R"("\")", R"("\"")", R"("\\\/\b\f\n\r\t")", R"("\a")", R"("\x41")", R"("\U0041")",
      R"("\u0041")", R"("\u00e9\u00E9")", R"("\u0000")", R"("\u004")", R"("\u004g")", R"("\uD83D\uDE00")",
      R"("\uD83D")", R"("\uD83D\n")", R"("\uD83D\u0041")", R"("\uD83D\uD83D")", R"("\uD83D\\")", R"("\uD83D\u")",
      R"("\uDE00")", R"("\uDBFF\uDFFF")", R"("\uD800\uDC00")", R"("\uFFFF")", "\"tab\there\"", "\"line\nfeed\"",
      "\"nul\0byte\"", "\"del\x7f\"", std::string("\"") + std::string(200, 'x') + "\\n" + std::string(200, 'y') + "\"",
      // UTF-8 inside strings.
      "\"\xd0\x9f\xd1\x80\xd0\xb8\"", "\"\xc3\"", "\"\xc3(\"", "\"\xc0\xaf\"", "\"\xc1\xbf\"", "\"\xc2\x80\"",
      "\"\xe0\x80\xaf\"", "\"\xe0\xa0\x80\"", "\"\xed\x9f\xbf\"", "\"\xed\xa0\x80\"", "\"\xef\xbf\xbf\"",
      "\"\xf0\x8f\xbf\xbf\"", "\"\xf0\x90\x80\x80\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"",
      "\"\xff\"", "\"\x80\"", "\"\xe2\x82\"", "\"\xe2\x82\xac\"", "\xc3\xa9",
      // The byte order mark and the NUL byte.
      "\xef\xbb\xbf{}", "\xef\xbb\xbf", "\xef\xbb", "\xef", "\xef{}", " \xef\xbb\xbf{}", "\xef\xbb\xbf\xef\xbb\xbf{}",
      std::string("{}\0garbage", 10), std::string("\0", 1), std::string("[1,\0]", 5), std::string("[1\0", 3),
      std::string("{\"Version\":1}\0{", 15), std::string("{} \0", 4), std::string("1\0", 2), std::string("1 \0 ", 4),
      std::string("\"a\"\0", 4), std::string("\xef\xbb\xbf[]\0", 6), std::string("\0{}", 3),
      // Keys as the launcher's documents have them.
      R"({"version":1,"files":[{"p":"Data/a.bin","s":64,"h":"00ff","keep":true,"exec":false}]})",
      "{\"Ключ\":\"значение\",\"\\u041a\":[]}",
  };
  for (const std::string& text : cases) expectAgreement(text);
}

// From 2^1024 - 2^970 on, half-way above the largest double, a number rounds
// to infinity and is refused; just below it, it is the largest double.
TEST(JsonReader, AgreesWithTheReferenceAtTheEdgeOfTheDoubles) {
  const std::string halfWay =
      "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416"
      "692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959"
      "622842914819860834936475292719074168444365510704342711559699508093042880177904174497792";
  std::string below = halfWay;
  below.back() = '1';
  const std::string point = halfWay.substr(0, 1) + "." + halfWay.substr(1);
  for (const std::string& text :
       {halfWay, below, halfWay + ".0", below + ".99999", "-" + halfWay, halfWay + "1", below + "9", point + "e308",
        point.substr(0, 200) + "e308", "0.0" + halfWay + "e310", "0.0" + below + "e310", halfWay.substr(0, 308) + "e1",
        "0.000" + point.substr(2) + "e311"}) {
    expectAgreement(text);
  }
}

// Every byte where a value, a string byte, an escape or a second UTF-8 byte may be.
TEST(JsonReader, AgreesWithTheReferenceOnEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const std::string c(1, static_cast<char>(b));
    for (const std::string& text : {c, "[" + c + "]", "\"" + c + "\"", "\"\\" + c + "\"", "\"\\u00" + c + "0\"",
                                    "[1" + c + "]", "[1." + c + "]", "[1e" + c + "]", "{\"a\"" + c + "1}"}) {
      expectAgreement(text);
    }
  }
  const int edges[] = {0x00, 0x22, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xff};
  for (int lead = 0x80; lead < 0x100; ++lead) {
    for (int second : edges) {
      for (int third : edges) {
        std::string text = "\"";
        text += static_cast<char>(lead);
        text += static_cast<char>(second);
        text += static_cast<char>(third);
        text += "\x80\"";
        EXPECT_EQ(readerTrace(text, Rest::ignored, 2), referenceTrace(text, Rest::ignored))
            << ::testing::PrintToString(text);
      }
    }
  }
}

// Runs of plain string bytes are scanned a word at a time: a byte that ends the
// run is found at every place in the word, and across the end of a filling.
TEST(JsonReader, FindsTheEndOfAPlainRunAnywhere) {
  for (std::size_t at = 0; at < 20; ++at) {
    for (char stop : {'"', '\\', '\x1f', '\0', '\x80', '\xff'}) {
      std::string text = "[\"" + std::string(at, 'a') + stop + "b\\u0041\"]";
      expectAgreement(text);
    }
  }
}

// Where only white space may follow the value, a NUL is refused at its byte;
// where the rest is ignored, it ends the input as anywhere else.
TEST(JsonReader, ANulAfterTheValueIsNoWhiteSpace) {
  struct Case {
    std::string text;
    std::string strict;
  };
  const Case cases[] = {
      {std::string("{\"a\":1}\0garbage", 15), "syntax error at byte 8"},
      {std::string("{\"Version\":1}\0{", 15), "syntax error at byte 14"},
      {std::string("[] \r\n\0", 6), "syntax error at byte 6"},
      {std::string("12\0", 3), "syntax error at byte 3"},
      {"{\"a\":1} \r\n", "ok"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {0u, 1u, 4u}) {
      SCOPED_TRACE(::testing::PrintToString(c.text) + " piece " + std::to_string(piece));
      EXPECT_EQ(readerTrace(c.text, Rest::whiteSpaceOnly, piece).outcome, c.strict);
      EXPECT_EQ(readerTrace(c.text, Rest::ignored, piece).outcome, "ok");
    }
  }
}

// What the record decoder makes of the reader's verdicts.
TEST(JsonReader, SyntaxErrorsNameTheirByte) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"text":"a",})", "JSON syntax error at byte 13"},
      {R"({"text":"a)", "JSON syntax error at byte 11"},  // the end of the input counts as a byte
      {"{\"text\":\"\x01\"}", "JSON syntax error at byte 10"},
      {R"({"number":1e400})", "JSON syntax error at byte 15"},  // too large even for a double
      {R"({"number":01})", "JSON syntax error at byte 12"},
      {R"({"text":"\uDC00"})", "JSON syntax error at byte 15"},
      {std::string("{\"text\":\"a\"}\0x", 14), "JSON syntax error at byte 13"},  // a NUL is no white space
  };
  auto read = [](Record& r, std::string& text) {
    static std::int64_t number;
    r.field("text", text).field("number", number);
  };
  for (const auto& c : cases) {
    auto decoded = decode<std::string>(c.text, Rest::whiteSpaceOnly, read);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().message, c.message) << c.text;
  }
  // A number too large for 64 bits but not for a double is one of the wrong type.
  std::int64_t number = 0;
  auto wrong = decode<int>(R"({"number":1e300})", Rest::whiteSpaceOnly,
                           [&](Record& r, int&) { r.field("number", number); });
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "JSON: \"number\" has the wrong type");
}

}  // namespace
}  // namespace halvek::base
