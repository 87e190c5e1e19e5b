#include "sync/sync_index.h"

#include "base/json_parse.h"
#include "base/json_record.h"
#include "base/json_write.h"
#include "platform/files.h"
#include "base/case_fold.h"

namespace halvek::sync {

std::string indexKey(const std::string& manifestPath) { return base::lowerCase(manifestPath); }

SyncIndex decodeIndex(std::string_view text) {
  SyncIndex index;
  auto document = base::parse(text, base::Rest::whiteSpaceOnly);
  if (!document || !document->is_object()) return index;
  for (const auto& [key, value] : document->items()) {
    if (!value.is_object()) continue;  // an entry that does not decode is absent
    IndexEntry entry;
    // A field of the wrong type stays zero; the others still count.
    IndexEntry field;
    if (base::Record(value).field("s", field.Size).ok()) entry.Size = field.Size;
    if (base::Record(value).field("m", field.MTime).ok()) entry.MTime = field.MTime;
    if (base::Record(value).field("h", field.Hash).ok()) entry.Hash = field.Hash;
    index.emplace(key, std::move(entry));
  }
  return index;
}

Result<std::string> encodeIndex(const SyncIndex& index) {
  base::OrderedValue object = base::OrderedValue::object();
  auto& members = object.get_ref<base::OrderedValue::object_t&>();
  members.reserve(index.size());
  for (const auto& [key, entry] : index) {  // already in byte order of the keys
    base::OrderedValue value = base::OrderedValue::object();
    value["s"] = entry.Size;
    value["m"] = entry.MTime;
    value["h"] = entry.Hash;
    members.emplace_back(key, std::move(value));
  }
  return base::write(object);
}

SyncIndex loadIndex(const std::string& path) {
  auto text = platform::readEntireFile(path);
  if (!text) return {};
  return decodeIndex(*text);
}

Result<void> storeIndex(const std::string& path, const SyncIndex& index) {
  auto text = encodeIndex(index);
  if (!text) return fail(text.error());
  return platform::writeFileInPlace(path, *text, 0600);
}

}  // namespace halvek::sync
