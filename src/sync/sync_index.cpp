#include "sync/sync_index.h"

#include <limits>
#include <string>

#include "base/case_fold.h"
#include "base/json_stream.h"
#include "base/json_write.h"
#include "platform/files.h"

namespace halvek::sync {

std::string indexKey(const std::string& manifestPath) { return base::lowerCase(manifestPath); }

namespace {

constexpr const char* invalidTextMessage = "JSON: a text is not valid UTF-8";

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

// Written straight from the map, which is already in byte order of the keys:
// a document tree of the whole index would cost several times the text.
Result<std::string> encodeIndex(const SyncIndex& index) {
  std::string text;
  // About the size of a typical entry, so that a big index grows its text rarely.
  text.reserve(2 + index.size() * 120);
  text += '{';
  for (const auto& [key, entry] : index) {
    if (text.size() > 1) text += ',';
    if (!base::appendString(text, key)) return fail(invalidTextMessage);
    text += ":{\"s\":";
    text += std::to_string(entry.Size);
    text += ",\"m\":";
    text += std::to_string(entry.MTime);
    text += ",\"h\":";
    if (!base::appendString(text, entry.Hash)) return fail(invalidTextMessage);
    text += '}';
  }
  text += '}';
  return text;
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
