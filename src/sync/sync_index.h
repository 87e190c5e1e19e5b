// The local index: what was last proven about each synced file, so that an
// unchanged installation is confirmed without reading file contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "base/result.h"

namespace halvek::sync {

// One entry as the file writes it.
struct IndexEntry {
  std::int64_t Size = 0;   // "s"
  std::int64_t MTime = 0;  // "m": nanoseconds since the Unix epoch
  std::string Hash;        // "h": the digest's text, or whatever the file held there
};

std::string indexKey(const std::string& manifestPath);

class IndexText;

// The entries keyed by the manifest path in lower case. A big client's index
// is alive beside its manifest for a whole sync, so each entry is one packed
// record with its digest as bytes and its key in a shared store, found through
// a hash table; the byte order of the keys that the written form needs is
// made when it is written, and only when entries were added out of order.
class SyncIndex {
 public:
  SyncIndex();
  ~SyncIndex();
  SyncIndex(SyncIndex&&) noexcept;
  SyncIndex& operator=(SyncIndex&&) noexcept;

  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  // Whether the entry under key proves exactly this size, time and digest.
  bool vouches(std::string_view key, std::int64_t size, std::int64_t mtime, const base::Digest& hash) const;
  std::optional<IndexEntry> find(std::string_view key) const;

  // Adds the entry, or replaces the one under the same key.
  void put(std::string_view key, std::int64_t size, std::int64_t mtime, const base::Digest& hash);
  // The same with the digest as text: one that is no digest is kept as it is,
  // to be written back unchanged.
  void put(std::string_view key, const IndexEntry& entry);
  void erase(std::string_view key);

  // Each entry whose digest is one, in no particular order.
  template <class Visit>  // void(std::string_view key, std::int64_t size, std::int64_t mtime, const base::Digest&)
  void forEachDigest(Visit&& visit) const {
    for (std::size_t i = 0; i < count_; ++i) {
      const Record& r = record(i);
      if (r.text == byDigest) visit(std::string_view(r.key, r.keyLength), r.size, r.mtime, r.digest);
    }
  }

 private:
  friend class IndexText;
  struct Keys;

  static constexpr std::uint32_t byDigest = 0;           // Record::text: the digest holds the hash
  static constexpr std::uint32_t erased = UINT32_MAX;    // Record::text: not in the index
  static constexpr std::size_t recordsPerBlock = 4096;

  struct Record {
    const char* key = nullptr;  // in keys_, keyLength bytes
    std::uint32_t keyLength = 0;
    std::uint32_t text = byDigest;  // or texts_[text - 1], or erased
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    base::Digest digest;

    std::string_view keyText() const { return {key, keyLength}; }
  };

  Record& record(std::size_t i) const;
  std::optional<std::size_t> locate(std::string_view key, std::uint32_t hash) const;
  Record& place(std::string_view key);
  void grow();
  void dropText(Record& r);

  // Blocks of records, so that growing never copies them or holds them twice.
  std::vector<std::unique_ptr<Record[]>> blocks_;
  std::size_t count_ = 0;  // records, erased ones included
  std::size_t live_ = 0;
  std::unique_ptr<Keys> keys_;
  // Open addressing, linear probing: (hash << 32) | (record + 1), 0 when empty.
  std::vector<std::uint64_t> slots_;
  // Hash texts that are no digest, kept to be written back as they were read.
  std::vector<std::string> texts_;
  bool inOrder_ = true;  // the records are in byte order of their keys
};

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
