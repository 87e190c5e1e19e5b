// Writing JSON the launcher's way: compact, record fields in the order they
// were put in (build records as OrderedValue), map members sorted by key
// (sortedObject), and "<", ">", "&" escaped inside strings so that the text is
// harmless when it ends up inside HTML.
#pragma once

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace halvek::json {

// A value to write; objects keep their members in insertion order.
using OrderedValue = nlohmann::ordered_json;

struct WriteOptions {
  // For text that a page's script reads: U+2028 and U+2029 escaped as well,
  // and invalid UTF-8 written as U+FFFD instead of failing.
  bool forScript = false;
};

// A map as one JSON object, members in byte order of their keys. The keys are
// expected to be distinct; of equal keys the last one is kept.
inline OrderedValue sortedObject(std::vector<std::pair<std::string, OrderedValue>> members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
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

// The compact text of a value. Fails on a string that is not valid UTF-8
// unless options.forScript says to replace it.
template <class BasicJson>
Result<std::string> write(const BasicJson& value, WriteOptions options = {}) {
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

}  // namespace halvek::json
