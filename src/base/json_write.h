// Writing JSON the launcher's way: compact, record fields in the order they
// were put in (build records as OrderedValue), map members sorted by key
// (sortedObject), and "<", ">", "&" escaped inside strings so that the text is
// harmless when it ends up inside HTML.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace halvek::base {

// A value to write whose objects are kept sorted by key.
using Value = nlohmann::json;

// A value to write; objects keep their members in insertion order.
using OrderedValue = nlohmann::ordered_json;

struct WriteOptions {
  // For text that a page's script reads: U+2028 and U+2029 escaped as well,
  // and invalid UTF-8 written as U+FFFD instead of failing.
  bool forScript = false;
};

// A map as one JSON object, members in byte order of their keys. The keys are
// expected to be distinct; of equal keys the last one is kept.
OrderedValue sortedObject(std::vector<std::pair<std::string, OrderedValue>> members);

// Appends text as a JSON string, quotes included, escaped exactly as write()
// escapes it (options at their defaults), for writers that stream a document
// instead of building it. False, with out unchanged, when text is not valid UTF-8.
bool appendString(std::string& out, std::string_view text);
// Whether appendString would take the text: well-formed UTF-8.
bool wellFormedUtf8(std::string_view text);

// The compact text of a value. Fails on a string that is not valid UTF-8
// unless options.forScript says to replace it.
Result<std::string> write(const OrderedValue& value, WriteOptions options = {});
// The same for a Value.
Result<std::string> write(const Value& value, WriteOptions options = {});

}  // namespace halvek::base
