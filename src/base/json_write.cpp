#include "base/json_write.h"

#include <algorithm>
#include <exception>

namespace halvek::base {
namespace {

template <class BasicJson>
Result<std::string> dump(const BasicJson& value, WriteOptions options) {
  std::string text;
  try {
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
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

OrderedValue sortedObject(std::vector<std::pair<std::string, OrderedValue>> members) {
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  OrderedValue object = OrderedValue::object();
  auto& slots = object.get_ref<OrderedValue::object_t&>();
  slots.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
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
