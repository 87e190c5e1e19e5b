// The local index: what was last proven about each synced file, so that an
// unchanged installation is confirmed without reading file contents.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/result.h"

namespace halvek::sync {

struct IndexEntry {
  std::int64_t Size = 0;   // "s"
  std::int64_t MTime = 0;  // "m": nanoseconds since the Unix epoch
  std::string Hash;        // "h"
};

// Keyed by the manifest path in lower case; std::map keeps the byte order of
// the keys that the written form needs.
using SyncIndex = std::map<std::string, IndexEntry>;

std::string indexKey(const std::string& manifestPath);

// Any JSON object of the index's shape; entries and fields that do not decode
// are left out or zero. Anything else gives an empty index.
SyncIndex decodeIndex(std::string_view text);

// Compact, members sorted, entries as "s", "m", "h".
Result<std::string> encodeIndex(const SyncIndex& index);

// The index file: a missing or unreadable file is an empty index; storing
// replaces the content in place, mode 0600 when created.
SyncIndex loadIndex(const std::string& path);
Result<void> storeIndex(const std::string& path, const SyncIndex& index);

}  // namespace halvek::sync
