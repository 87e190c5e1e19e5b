/*
 * Each field() overload looks its member up through member(), checks the JSON type and assigns
 * only once the checks pass, so a refused value leaves the output untouched. Failures go through
 * note(), which returns the record so that chained calls carry on, and result() reports the error
 * at the end.
 */
#include "base/json_record.h"

#include <limits>

#include "base/case_fold.h"

namespace halvek::base {

Record::Record(const Value& value) {
  if (value.is_object()) {
    // Points into value without owning it, so value must outlive this record.
    object_ = &value.get_ref<const Value::object_t&>();
  } else if (!value.is_null()) {
    note("JSON: an object was expected");
  }
}

Record& Record::field(std::string_view name, std::int64_t& out) {
  if (const Value* v = member(name)) {
    // Tested first because is_number_integer() also holds for unsigned values: 9223372036854775807
    // is stored, 9223372036854775808 is refused rather than wrapping negative.
    if (v->is_number_unsigned()) {
      const auto n = v->get<std::uint64_t>();
      if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return wrongType(name);
      out = static_cast<std::int64_t>(n);
    } else if (v->is_number_integer()) {
      out = v->get<std::int64_t>();
    } else {
      return wrongType(name);
    }
  }
  return *this;
}

Record& Record::field(std::string_view name, bool& out) {
  if (const Value* v = member(name)) {
    if (!v->is_boolean()) return wrongType(name);
    out = v->get<bool>();
  }
  return *this;
}

Record& Record::field(std::string_view name, std::string& out) {
  if (const Value* v = member(name)) {
    if (!v->is_string()) return wrongType(name);
    out = v->get_ref<const std::string&>();
  }
  return *this;
}

Record& Record::field(std::string_view name, Bytes& out) {
  if (const Value* v = member(name)) {
    if (!v->is_string()) return wrongType(name);
    auto bytes = base64Decode(v->get_ref<const std::string&>());
    if (!bytes) return note("JSON: \"" + std::string(name) + "\" is not Base64");
    out = std::move(*bytes);
  }
  return *this;
}

const Value* Record::member(std::string_view name) const {
  if (object_ == nullptr) return nullptr;
  const Value* found = nullptr;
  if (auto exact = object_->find(name); exact != object_->end()) {
    found = &exact->second;
  } else {
    // For "name", the keys "NAME" and "Name" both match, and "NAME" wins because it sorts first.
    for (const auto& [key, value] : *object_) {
      if (base::equalFold(key, name)) {
        found = &value;
        break;
      }
    }
  }
  // An exact key holding null still hides its case variants: {"Name": "x", "name": null} reads
  // "name" as absent.
  return found != nullptr && !found->is_null() ? found : nullptr;
}

Result<void> Record::result() const {
  if (error_) return fail(*error_);
  return {};
}

Record& Record::note(std::string message) {
  if (!error_) error_ = Error{std::move(message)};
  return *this;
}

Record& Record::wrongType(std::string_view name) {
  return note("JSON: \"" + std::string(name) + "\" has the wrong type");
}

// The inner message is passed up unchanged, without the outer member's name, and is dropped if
// this record already has an error.
void Record::take(const Record& inner) {
  if (inner.error_) note(inner.error_->message);
}

}  // namespace halvek::base
