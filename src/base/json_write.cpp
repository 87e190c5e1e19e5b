/*
 * Turns JSON values into compact text by letting nlohmann's dump lay them out and then escaping a
 * few more characters in its output. appendString is a second path that escapes one string by
 * itself; it has to give the same bytes as write with default options, so a change to the escapes
 * in one belongs in the other too. Malformed UTF-8 is caught by the library's strict handler on
 * the first path and by wellFormed on the second.
 */
#include "base/json_write.h"

#include <algorithm>
#include <exception>

namespace halvek::base {
namespace {

template <class BasicJson>
Result<std::string> dump(const BasicJson& value, WriteOptions options) {
  std::string text;
  try {
    // The -1 means no line breaks or indentation. The false leaves non-ASCII characters as raw
    // UTF-8, which is why the loop below looks for U+2028 and U+2029 by their bytes.
    text = value.dump(-1, ' ', false,
                      options.forScript ? BasicJson::error_handler_t::replace : BasicJson::error_handler_t::strict);
  } catch (const std::exception&) {
    return fail("JSON: a text is not valid UTF-8");
  }
  // Outside strings the dump is ASCII without these characters, so every
  // occurrence is inside a string.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (options.forScript && c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips two of the three bytes; the loop's own ++i skips the third.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool wellFormed(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // The second byte carries the limits: E0 80 would begin an overlong form, ED A0 a surrogate,
      // F0 80 an overlong form and F4 90 a value above U+10FFFF.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before the reads below: a text ending in E2 80 needs three bytes and has two.
    if (i + length > text.size()) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

bool wellFormedUtf8(std::string_view text) { return wellFormed(text); }

bool appendString(std::string& out, std::string_view text) {
  // Checked before the opening quote is added, so a refusal leaves out untouched.
  if (!wellFormed(text)) return false;
  static constexpr char hexDigits[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hexDigits[static_cast<unsigned char>(c) >> 4];
          out += hexDigits[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return true;
}

OrderedValue sortedObject(std::vector<std::pair<std::string, OrderedValue>> members) {
  // Stability keeps equal keys in the order given, which the loop relies on to find the last one.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  OrderedValue object = OrderedValue::object();
  auto& slots = object.get_ref<OrderedValue::object_t&>();
  slots.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Members a=1, a=2, b=3 become a=2, b=3.
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    // Appended directly: the keys are already distinct, and ordered_json's own
    // insertion would look each one up from the start.
    slots.emplace_back(std::move(members[i].first), std::move(members[i].second));
  }
  return object;
}

Result<std::string> write(const OrderedValue& value, WriteOptions options) { return dump(value, options); }

Result<std::string> write(const Value& value, WriteOptions options) { return dump(value, options); }

}  // namespace halvek::base
