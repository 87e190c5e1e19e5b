// The JSON tokenizer and parser under the record decoder: RFC 8259 read
// strictly, straight from the input buffer, handing each value to an event
// handler as it is read. A private part of json_stream.cpp, in a header of its
// own so that the tests can hold it against a reference parser.
//
// Its accept/refuse decisions and the byte a syntax error is reported at are
// those of nlohmann-json's SAX parser, which the launcher used before (and
// whose positions are in error texts users have seen): a byte counts once it
// is read, the end of the input counts as one more byte once a token needs
// it, and a number's end is found by looking at the byte after it without
// reading it. A UTF-8 byte order mark may open the input; a NUL byte outside
// a string ends it, except after the value where only white space may follow:
// a NUL is no white space, so there it is refused (the one place where the
// reader and nlohmann-json part).
//
// What it holds: the window of input it reads from (the whole text, or one
// buffer a source fills), the text of the current string, and a number's text
// only when the number lies across two fillings of the buffer.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json_stream.h"
#include "base/result.h"

namespace halvek::base::detail {

// The bytes being read: a whole text, or a source read into one buffer, at
// most `limit` bytes of it. At the limit one more read tells a source that
// ends there from one that goes on.
class ByteWindow {
 public:
  explicit ByteWindow(Input input);
  ByteWindow(const ByteWindow&) = delete;
  ByteWindow& operator=(const ByteWindow&) = delete;

  // Loads the next bytes once next == end; false at the end of the input,
  // whether it ended or failed.
  bool refill();
  // Bytes read so far.
  std::size_t offset() const { return before_ + static_cast<std::size_t>(next - start_); }
  // Why the input ended before the source did, if it did.
  const std::optional<Error>& failure() const { return failure_; }

  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;

 private:
  bool stop(std::optional<Error> why);

  const SourceRef* source_;
  std::size_t limit_;
  std::vector<std::uint8_t> buffer_;
  const std::uint8_t* start_ = nullptr;
  std::size_t before_ = 0;  // bytes of earlier fillings
  bool ended_ = false;
  std::optional<Error> failure_;
};

// What a handler of the parser's events offers; each returns false to stop
// the parse there. Strings are handed over in the parser's own buffer, which
// the handler may move from.
template <class H>
concept JsonEvents = requires(H& h, bool b, std::int64_t i, std::uint64_t u, double d, std::string& s) {
  { h.null() } -> std::same_as<bool>;
  { h.boolean(b) } -> std::same_as<bool>;
  { h.integer(i) } -> std::same_as<bool>;
  { h.unsignedInteger(u) } -> std::same_as<bool>;
  { h.floating(d) } -> std::same_as<bool>;
  { h.string(s) } -> std::same_as<bool>;
  { h.startObject() } -> std::same_as<bool>;
  { h.key(s) } -> std::same_as<bool>;
  { h.endObject() } -> std::same_as<bool>;
  { h.startArray() } -> std::same_as<bool>;
  { h.endArray() } -> std::same_as<bool>;
};

namespace json_bytes {

// Whether a byte may stand for itself in a string: printable ASCII other than
// the quote and the backslash.
inline constexpr auto plain = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

// The first byte from p on that is not plain, or e.
inline const std::uint8_t* plainRun(const std::uint8_t* p, const std::uint8_t* e) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    while (e - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // Each term flags its lowest matching byte exactly (borrows only run
      // upwards), so the lowest flag of all is the first byte that is not plain.
      const std::uint64_t quote = w ^ (ones * '"');
      const std::uint64_t backslash = w ^ (ones * '\\');
      const std::uint64_t special =
          (((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | w) & highs;
      if (special != 0) return p + std::countr_zero(special) / 8;
      p += 8;
    }
  }
  while (p != e && plain[*p]) ++p;
  return p;
}

inline int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace json_bytes

template <JsonEvents Handler>
class JsonParser {
 public:
  enum class Outcome {
    done,     // a value, and what `rest` asks of what follows it
    stopped,  // the handler stopped the parse
    syntax,   // at errorPosition()
  };

  JsonParser(ByteWindow& in, Handler& handler) : in_(in), handler_(handler) {}

  Outcome parse(Rest rest) {
    if (!skipByteOrderMark()) return syntax();
    Token t = scan();
    for (;;) {
      // One value, whose first token is t.
      switch (t) {
        case Token::beginObject:
          if (!handler_.startObject()) return Outcome::stopped;
          t = scan();
          if (t == Token::endObject) {
            if (!handler_.endObject()) return Outcome::stopped;
            break;
          }
          if (t != Token::string) return syntax();
          if (!handler_.key(text_)) return Outcome::stopped;
          if (scan() != Token::nameSeparator) return syntax();
          open_.push_back(false);
          t = scan();
          continue;
        case Token::beginArray:
          if (!handler_.startArray()) return Outcome::stopped;
          t = scan();
          if (t == Token::endArray) {
            if (!handler_.endArray()) return Outcome::stopped;
            break;
          }
          open_.push_back(true);
          continue;
        case Token::literalNull:
          if (!handler_.null()) return Outcome::stopped;
          break;
        case Token::literalTrue:
        case Token::literalFalse:
          if (!handler_.boolean(t == Token::literalTrue)) return Outcome::stopped;
          break;
        case Token::unsignedInteger:
          if (!handler_.unsignedInteger(unsigned_)) return Outcome::stopped;
          break;
        case Token::integer:
          if (!handler_.integer(integer_)) return Outcome::stopped;
          break;
        case Token::floating:
          if (!finite_) return syntax();
          if (!handler_.floating(floating_)) return Outcome::stopped;
          break;
        case Token::string:
          if (!handler_.string(text_)) return Outcome::stopped;
          break;
        default:
          return syntax();
      }
      // What follows a value: the next one of its container, or the ends of containers.
      for (;;) {
        if (open_.empty()) return finish(rest);
        t = scan();
        if (open_.back()) {
          if (t == Token::valueSeparator) break;
          if (t != Token::endArray) return syntax();
          if (!handler_.endArray()) return Outcome::stopped;
          open_.pop_back();
          continue;
        }
        if (t == Token::valueSeparator) {
          if (scan() != Token::string) return syntax();
          if (!handler_.key(text_)) return Outcome::stopped;
          if (scan() != Token::nameSeparator) return syntax();
          break;
        }
        if (t != Token::endObject) return syntax();
        if (!handler_.endObject()) return Outcome::stopped;
        open_.pop_back();
      }
      t = scan();
    }
  }

  std::size_t errorPosition() const { return errorPosition_; }

 private:
  enum class Token : std::uint8_t {
    beginObject,
    endObject,
    beginArray,
    endArray,
    nameSeparator,
    valueSeparator,
    literalTrue,
    literalFalse,
    literalNull,
    string,
    unsignedInteger,
    integer,
    floating,
    end,
    error,
  };
  static constexpr int endOfInput = -1;

  // A scan that ends without taking the end of the input has met a NUL.
  Outcome finish(Rest rest) {
    if (rest == Rest::whiteSpaceOnly && (scan() != Token::end || !endTaken_)) return syntax();
    return Outcome::done;
  }
  Outcome syntax() {
    errorPosition_ = in_.offset() + (endTaken_ ? 1 : 0);
    return Outcome::syntax;
  }

  // The next byte, or endOfInput, without reading it.
  int peek() {
    if (in_.next == in_.end && !in_.refill()) return endOfInput;
    return *in_.next;
  }
  // The next byte, read; the end of the input counts as read too.
  int take() {
    if (in_.next == in_.end && !in_.refill()) {
      endTaken_ = true;
      return endOfInput;
    }
    return *in_.next++;
  }

  bool skipByteOrderMark() {
    if (peek() != 0xEF) return true;
    ++in_.next;
    return take() == 0xBB && take() == 0xBF;
  }

  Token scan() {
    int c;
    do {
      c = take();
    } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    switch (c) {
      case '{':
        return Token::beginObject;
      case '}':
        return Token::endObject;
      case '[':
        return Token::beginArray;
      case ']':
        return Token::endArray;
      case ':':
        return Token::nameSeparator;
      case ',':
        return Token::valueSeparator;
      case 't':
        return literal("rue", Token::literalTrue);
      case 'f':
        return literal("alse", Token::literalFalse);
      case 'n':
        return literal("ull", Token::literalNull);
      case '"':
        return string();
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return number();
      case '\0':
      case endOfInput:
        return Token::end;
      default:
        return Token::error;
    }
  }

  Token literal(std::string_view rest, Token token) {
    for (char expected : rest) {
      if (take() != static_cast<unsigned char>(expected)) return Token::error;
    }
    return token;
  }

  // A string, its opening quote read, decoded into text_.
  Token string() {
    text_.clear();
    for (;;) {
      const std::uint8_t* run = in_.next;
      const std::uint8_t* stop = json_bytes::plainRun(run, in_.end);
      text_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(stop - run));
      in_.next = stop;
      const int c = take();
      if (c == '"') return Token::string;
      if (c == '\\') {
        if (!escape()) return Token::error;
      } else if (c >= 0x80) {
        if (!multiByte(c)) return Token::error;
      } else if (c >= 0x20) {
        text_.push_back(static_cast<char>(c));  // the first byte of a new filling
      } else {
        return Token::error;  // a control character, or the end of the input
      }
    }
  }

  bool escape() {
    switch (const int c = take()) {
      case '"':
      case '\\':
      case '/':
        text_.push_back(static_cast<char>(c));
        return true;
      case 'b':
        text_.push_back('\b');
        return true;
      case 'f':
        text_.push_back('\f');
        return true;
      case 'n':
        text_.push_back('\n');
        return true;
      case 'r':
        text_.push_back('\r');
        return true;
      case 't':
        text_.push_back('\t');
        return true;
      case 'u': {
        std::int32_t code = codeUnit();
        if (code < 0) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (take() != '\\' || take() != 'u') return false;
          const std::int32_t low = codeUnit();
          if (low < 0xDC00 || low > 0xDFFF) return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(static_cast<std::uint32_t>(code));
        return true;
      }
      default:
        return false;
    }
  }

  // Four hex digits, or -1 at the first that is not one.
  std::int32_t codeUnit() {
    std::int32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = json_bytes::hexValue(take());
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    return code;
  }

  void appendUtf8(std::uint32_t code) {
    char bytes[4];
    std::size_t n;
    if (code < 0x80) {
      bytes[0] = static_cast<char>(code);
      n = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
      n = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (code >> 18));
      bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
      n = 4;
    }
    text_.append(bytes, n);
  }

  // A well-formed UTF-8 sequence led by `lead`: no overlong form, no
  // surrogate, nothing beyond U+10FFFF. Each byte is read, and checked, in turn.
  bool multiByte(int lead) {
    int first_low = 0x80, first_high = 0xBF, continuations;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuations = 2;
      if (lead == 0xE0) first_low = 0xA0;
      if (lead == 0xED) first_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuations = 3;
      if (lead == 0xF0) first_low = 0x90;
      if (lead == 0xF4) first_high = 0x8F;
    } else {
      return false;
    }
    text_.push_back(static_cast<char>(lead));
    for (int i = 0; i < continuations; ++i) {
      const int c = take();
      if (c < (i == 0 ? first_low : 0x80) || c > (i == 0 ? first_high : 0xBF)) return false;
      text_.push_back(static_cast<char>(c));
    }
    return true;
  }

  // A number, its first byte read. Where a byte cannot go on the number, the
  // number ends before it if it may end there, and is an error at it if not.
  Token number() {
    number_.clear();
    from_ = in_.next - 1;
    const bool negative = from_[0] == '-';
    if (negative && !digitTaken()) return Token::error;
    bool whole = true;
    if (in_.next[-1] != '0') {
      while (digitNext()) {
      }
    }
    if (peekKept() == '.') {
      whole = false;
      ++in_.next;
      if (!digitTaken()) return Token::error;
      while (digitNext()) {
      }
    }
    if (const int c = peekKept(); c == 'e' || c == 'E') {
      whole = false;
      ++in_.next;
      int sign = takeKept();
      if (sign == '+' || sign == '-') sign = takeKept();
      if (sign < '0' || sign > '9') return Token::error;
      while (digitNext()) {
      }
    }
    std::string_view text;
    if (number_.empty()) {
      text = {reinterpret_cast<const char*>(from_), static_cast<std::size_t>(in_.next - from_)};
    } else {
      number_.append(reinterpret_cast<const char*>(from_), static_cast<std::size_t>(in_.next - from_));
      text = number_;
    }
    return value(text, negative, whole);
  }

  // Reads a digit that must come; false when none does.
  bool digitTaken() {
    const int c = takeKept();
    return c >= '0' && c <= '9';
  }
  // Reads the next byte if it is a digit.
  bool digitNext() {
    if (in_.next == in_.end && !refillKept()) return false;
    if (*in_.next < '0' || *in_.next > '9') return false;
    ++in_.next;
    return true;
  }
  int takeKept() {
    if (in_.next == in_.end && !refillKept()) {
      endTaken_ = true;
      return endOfInput;
    }
    return *in_.next++;
  }
  // A refill in the middle of a number keeps what was read of it.
  bool refillKept() {
    number_.append(reinterpret_cast<const char*>(from_), static_cast<std::size_t>(in_.end - from_));
    const bool more = in_.refill();
    from_ = in_.next;
    return more;
  }
  int peekKept() {
    if (in_.next == in_.end && !refillKept()) return endOfInput;
    return *in_.next;
  }

  Token value(std::string_view text, bool negative, bool whole) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (whole) {
      if (negative) {
        if (std::from_chars(first, last, integer_).ec == std::errc()) return Token::integer;
      } else if (std::from_chars(first, last, unsigned_).ec == std::errc()) {
        return Token::unsignedInteger;
      }
    }
    // A whole number out of the 64-bit range is a floating one.
    finite_ = !overflows(text);
    floating_ = finite_ ? toDouble(text) : 0.0;
    return Token::floating;
  }

  static double toDouble(std::string_view text) {
    double value = 0.0;
#if defined(__cpp_lib_to_chars)
    // Out of range here is an underflow: too small to tell from zero.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) value = 0.0;
#else
    // A standard library without from_chars for doubles (libc++ of the fuzz
    // build): strtod, in the C locale that nothing here changes.
    value = std::strtod(std::string(text).c_str(), nullptr);
#endif
    return value;
  }

  // Whether a number's magnitude is too large for a double: at least the
  // half-way point between the largest double and 2^1024, 2^1024 - 2^970, from
  // where it rounds (to even) to infinity.
  static bool overflows(std::string_view text) {
    static constexpr std::string_view halfWayUp =
        "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416"
        "692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959"
        "622842914819860834936475292719074168444365510704342711559699508093042880177904174497792";  // 309 digits
    // The digits of the mantissa from the first that is not 0, and where the
    // decimal point stands relative to it: value = 0.digits × 10^magnitude.
    std::size_t i = text.front() == '-' ? 1 : 0;
    const std::size_t mantissaEnd = std::min(text.find_first_of("eE", i), text.size());
    const std::string_view mantissa = text.substr(i, mantissaEnd - i);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) return false;  // zero
    long long magnitude = first < point ? static_cast<long long>(point - first)
                                        : -static_cast<long long>(first - point - 1);
    if (mantissaEnd < text.size()) {
      std::size_t e = mantissaEnd + 1;
      const bool negative = text[e] == '-';
      if (text[e] == '+' || text[e] == '-') ++e;
      long long exponent = 0;
      for (; e < text.size(); ++e) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[e] - '0');
      }
      magnitude += negative ? -exponent : exponent;
    }
    if (magnitude != static_cast<long long>(halfWayUp.size())) return magnitude > static_cast<long long>(halfWayUp.size());
    // As many digits: compare them, the point skipped; what runs out first is the smaller.
    std::size_t k = 0;
    for (std::size_t j = first; j < mantissa.size(); ++j) {
      if (mantissa[j] == '.') continue;
      if (k == halfWayUp.size()) return true;  // equal so far, and more digits
      if (mantissa[j] != halfWayUp[k]) return mantissa[j] > halfWayUp[k];
      ++k;
    }
    return k == halfWayUp.size();  // equal: the half-way point itself rounds up
  }

  ByteWindow& in_;
  Handler& handler_;
  std::vector<bool> open_;  // true for an array
  std::string text_;        // the current string
  std::string number_;      // a number's bytes from earlier fillings
  const std::uint8_t* from_ = nullptr;  // where the number's bytes in this filling start
  std::uint64_t unsigned_ = 0;
  std::int64_t integer_ = 0;
  double floating_ = 0;
  bool finite_ = true;
  bool endTaken_ = false;
  std::size_t errorPosition_ = 0;
};

}  // namespace halvek::base::detail
