// Decoding parsed JSON into the launcher's records.
//
// A Record reads the fields of one JSON object: a member is found by its exact
// name, else by the name without regard to letter case; members nobody asks
// for are ignored; an absent member, or one that is null, leaves the field as
// it was. A member of the wrong type is an error. The first error sticks and
// the other fields are still read, so a caller may refuse the whole record or
// keep what did decode.
//
//   Result<Manifest> manifest = base::decode<Manifest>(document, [](base::Record& r, Manifest& m) {
//     r.field("version", m.Version).list("files", m.Files, readFile);
//   });
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json_parse.h"
#include "base/result.h"

namespace halvek::base {

class Record {
 public:
  // An object, or null (a record with every field absent); anything else is an error.
  explicit Record(const Value& value);

  // A signed 64-bit integer: no fraction, no exponent, no quotes, in range.
  Record& field(std::string_view name, std::int64_t& out);
  Record& field(std::string_view name, bool& out);
  Record& field(std::string_view name, std::string& out);
  // A byte string, written as Base64 text.
  Record& field(std::string_view name, Bytes& out);

  // A nested record, decoded by read(Record&, T&).
  template <class T, class Read>
  Record& record(std::string_view name, T& out, Read&& read) {
    if (const Value* v = member(name)) {
      Record inner(*v);
      read(inner, out);
      take(inner);
    }
    return *this;
  }

  // A list of records; a null element is a record with every field absent.
  template <class T, class Read>
  Record& list(std::string_view name, std::vector<T>& out, Read&& read) {
    if (const Value* v = member(name)) {
      if (!v->is_array()) return wrongType(name);
      const auto& elements = v->get_ref<const Value::array_t&>();
      std::vector<T> items(elements.size());
      for (std::size_t i = 0; i < elements.size(); ++i) {
        Record inner(elements[i]);
        read(inner, items[i]);
        take(inner);
      }
      out = std::move(items);
    }
    return *this;
  }

  // The member for a field name: the exact name wins; otherwise the first
  // member, in byte order of the keys, whose name folds to the same.
  // Null counts as absent.
  const Value* member(std::string_view name) const;

  bool ok() const { return !error_; }
  // The first error, if any.
  Result<void> result() const;

 private:
  Record& note(std::string message);
  Record& wrongType(std::string_view name);
  void take(const Record& inner);

  const Value::object_t* object_ = nullptr;
  std::optional<Error> error_;
};

// A whole document as one record of type T, refused at the first error.
template <class T, class Read>
Result<T> decode(const Value& document, Read&& read) {
  T out{};
  Record record(document);
  read(record, out);
  if (auto result = record.result(); !result) return fail(result.error());
  return out;
}

}  // namespace halvek::base
