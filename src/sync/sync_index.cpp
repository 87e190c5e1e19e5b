#include "sync/sync_index.h"

#include <limits>

#include "base/case_fold.h"
#include "base/json_stream.h"
#include "base/json_write.h"
#include "platform/files.h"

namespace halvek::sync {

std::string indexKey(const std::string& manifestPath) { return base::lowerCase(manifestPath); }

namespace {

void readEntry(base::Record& r, IndexEntry& entry) {
  r.field("s", entry.Size).field("m", entry.MTime).field("h", entry.Hash);
}

// The entries of a document read by decode (text or file); empty unless it is
// one whole JSON object.
template <class Decode>
SyncIndex collect(Decode&& decode) {
  SyncIndex index;
  auto decoded = decode([&](std::string key, IndexEntry* entry, const Result<void>&) {
    // A field of the wrong type stays zero, the others still count; a member
    // that is no object is absent; of equal keys the last counts.
    if (entry != nullptr) {
      index.insert_or_assign(std::move(key), std::move(*entry));
    } else {
      index.erase(key);
    }
  });
  if (!decoded) return {};
  return index;
}

}  // namespace

SyncIndex decodeIndex(std::string_view text) {
  return collect([&](auto&& take) {
    return base::decodeMembers<IndexEntry>(text, base::Rest::whiteSpaceOnly, readEntry, take);
  });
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
  // Read as it is decoded: the file's text is never held whole.
  auto file = platform::InputFile::open(path);
  if (!file) return {};
  return collect([&](auto&& take) {
    return base::decodeMembers<IndexEntry>(*file, std::numeric_limits<std::size_t>::max(), base::Rest::whiteSpaceOnly,
                                           readEntry, take);
  });
}

Result<void> storeIndex(const std::string& path, const SyncIndex& index) {
  auto text = encodeIndex(index);
  if (!text) return fail(text.error());
  return platform::writeFileInPlace(path, *text, 0600);
}

}  // namespace halvek::sync
