#include "sync/sync_index.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "base/case_fold.h"
#include "base/json_stream.h"
#include "base/json_write.h"
#include "platform/files.h"

namespace halvek::sync {

std::string indexKey(const std::string& manifestPath) { return base::lowerCase(manifestPath); }

// The keys' bytes, packed into blocks that never move: a record points into them.
struct SyncIndex::Keys {
  static constexpr std::size_t blockSize = 64 * 1024;
  static constexpr std::size_t ownBlockFrom = blockSize / 16;

  const char* keep(std::string_view key) {
    // A long key gets a block of its own; the block being filled stays the current one.
    if (key.size() >= ownBlockFrom) {
      auto& block = blocks.emplace_back(std::make_unique_for_overwrite<char[]>(key.size()));
      std::memcpy(block.get(), key.data(), key.size());
      return block.get();
    }
    if (left < key.size() || at == nullptr) {
      blocks.emplace_back(std::make_unique_for_overwrite<char[]>(blockSize));
      at = blocks.back().get();
      left = blockSize;
    }
    char* kept = at;
    if (!key.empty()) std::memcpy(kept, key.data(), key.size());
    at += key.size();
    left -= key.size();
    return kept;
  }

  std::vector<std::unique_ptr<char[]>> blocks;
  char* at = nullptr;
  std::size_t left = 0;
};

namespace {

std::uint32_t hashOf(std::string_view key) {
  const std::uint64_t h = std::hash<std::string_view>{}(key);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

SyncIndex::SyncIndex() = default;
SyncIndex::~SyncIndex() = default;

SyncIndex::SyncIndex(SyncIndex&& other) noexcept { *this = std::move(other); }

// The index moved from is left empty, ready for use.
SyncIndex& SyncIndex::operator=(SyncIndex&& other) noexcept {
  if (this == &other) return *this;
  blocks_ = std::exchange(other.blocks_, {});
  count_ = std::exchange(other.count_, 0);
  live_ = std::exchange(other.live_, 0);
  keys_ = std::exchange(other.keys_, nullptr);
  slots_ = std::exchange(other.slots_, {});
  texts_ = std::exchange(other.texts_, {});
  inOrder_ = std::exchange(other.inOrder_, true);
  return *this;
}

SyncIndex::Record& SyncIndex::record(std::size_t i) const {
  return blocks_[i / recordsPerBlock][i % recordsPerBlock];
}

std::optional<std::size_t> SyncIndex::locate(std::string_view key, std::uint32_t hash) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) return std::nullopt;
    if (static_cast<std::uint32_t>(slot >> 32) != hash) continue;
    const std::size_t i = static_cast<std::uint32_t>(slot) - 1;
    if (record(i).keyText() == key) return i;
  }
}

void SyncIndex::grow() {
  std::vector<std::uint64_t> slots(std::max<std::size_t>(1024, slots_.size() * 2), 0);
  const std::size_t mask = slots.size() - 1;
  for (std::uint64_t slot : slots_) {
    if (slot == 0) continue;
    std::size_t at = static_cast<std::uint32_t>(slot >> 32) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
  slots_ = std::move(slots);
}

// The record under key, a new one when there is none (with the key, erased).
SyncIndex::Record& SyncIndex::place(std::string_view key) {
  const std::uint32_t hash = hashOf(key);
  if (auto i = locate(key, hash)) return record(*i);
  // Four fifths full at most: with the tags beside the record numbers a probe
  // seldom leaves its cache line, and a big index's table stays a small part of it.
  if ((count_ + 1) * 5 > slots_.size() * 4) grow();
  if (count_ % recordsPerBlock == 0) blocks_.push_back(std::make_unique<Record[]>(recordsPerBlock));
  const std::size_t i = count_++;
  Record& r = record(i);
  if (inOrder_ && i > 0 && !(record(i - 1).keyText() < key)) inOrder_ = false;
  if (!keys_) keys_ = std::make_unique<Keys>();
  r.key = keys_->keep(key);
  r.keyLength = static_cast<std::uint32_t>(key.size());
  r.text = erased;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = static_cast<std::uint64_t>(hash) << 32 | (i + 1);
  return r;
}

void SyncIndex::dropText(Record& r) {
  if (r.text != byDigest && r.text != erased) texts_[r.text - 1] = std::string();
}

bool SyncIndex::vouches(std::string_view key, std::int64_t size, std::int64_t mtime,
                        const base::Digest& hash) const {
  auto i = locate(key, hashOf(key));
  if (!i) return false;
  const Record& r = record(*i);
  return r.text == byDigest && r.size == size && r.mtime == mtime && r.digest == hash;
}

std::optional<IndexEntry> SyncIndex::find(std::string_view key) const {
  auto i = locate(key, hashOf(key));
  if (!i) return std::nullopt;
  const Record& r = record(*i);
  if (r.text == erased) return std::nullopt;
  return IndexEntry{r.size, r.mtime, r.text == byDigest ? r.digest.text() : texts_[r.text - 1]};
}

void SyncIndex::put(std::string_view key, std::int64_t size, std::int64_t mtime, const base::Digest& hash) {
  // A key beyond what a record holds cannot come from a manifest path (220 bytes).
  if (key.size() > std::numeric_limits<std::uint32_t>::max()) return;
  Record& r = place(key);
  if (r.text == erased) ++live_;
  dropText(r);
  r.text = byDigest;
  r.size = size;
  r.mtime = mtime;
  r.digest = hash;
}

void SyncIndex::put(std::string_view key, const IndexEntry& entry) {
  if (auto digest = base::Digest::fromText(entry.Hash)) return put(key, entry.Size, entry.MTime, *digest);
  if (key.size() > std::numeric_limits<std::uint32_t>::max()) return;
  Record& r = place(key);
  if (r.text == erased) ++live_;
  if (r.text == byDigest || r.text == erased) {
    texts_.push_back(entry.Hash);
    r.text = static_cast<std::uint32_t>(texts_.size());
  } else {
    texts_[r.text - 1] = entry.Hash;
  }
  r.size = entry.Size;
  r.mtime = entry.MTime;
  r.digest = {};
}

void SyncIndex::erase(std::string_view key) {
  // The record stays where it is, found by its key, and is simply no entry.
  auto i = locate(key, hashOf(key));
  if (!i) return;
  Record& r = record(*i);
  if (r.text == erased) return;
  dropText(r);
  r.text = erased;
  --live_;
}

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
      index.put(key, *entry);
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

// The written form, made from the records in pieces of about pieceSize bytes,
// in byte order of the keys: neither a document tree nor the whole text of a
// big index is ever held. The texts must have been checked with wellFormed first.
class IndexText {
 public:
  static constexpr std::size_t pieceSize = 64 * 1024;

  explicit IndexText(const SyncIndex& index) : index_(index) {
    // An index read from its file and only updated is in order already; one
    // that gained entries on the way is sorted here, by record number.
    if (index.inOrder_) return;
    order_.reserve(index.live_);
    for (std::size_t i = 0; i < index.count_; ++i) {
      if (index.record(i).text != SyncIndex::erased) order_.push_back(static_cast<std::uint32_t>(i));
    }
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return index.record(a).keyText() < index.record(b).keyText();
    });
  }

  static bool wellFormed(const SyncIndex& index) {
    for (std::size_t i = 0; i < index.count_; ++i) {
      const SyncIndex::Record& r = index.record(i);
      if (r.text == SyncIndex::erased) continue;
      if (!base::wellFormedUtf8(r.keyText())) return false;
      if (r.text != SyncIndex::byDigest && !base::wellFormedUtf8(index.texts_[r.text - 1])) return false;
    }
    return true;
  }

  // Appends the next piece; false once the text is complete.
  bool next(std::string& out) {
    if (done_) return false;
    if (!started_) {
      out += '{';
      started_ = true;
    }
    const std::size_t limit = out.size() + pieceSize;
    const std::size_t end = index_.inOrder_ ? index_.count_ : order_.size();
    for (; at_ < end && out.size() < limit; ++at_) {
      const SyncIndex::Record& r = index_.record(index_.inOrder_ ? at_ : order_[at_]);
      if (r.text == SyncIndex::erased) continue;
      if (written_++ > 0) out += ',';
      base::appendString(out, r.keyText());
      out += ":{\"s\":";
      out += std::to_string(r.size);
      out += ",\"m\":";
      out += std::to_string(r.mtime);
      out += ",\"h\":";
      if (r.text == SyncIndex::byDigest) {
        out += '"';
        r.digest.appendText(out);
        out += '"';
      } else {
        base::appendString(out, index_.texts_[r.text - 1]);
      }
      out += '}';
    }
    if (at_ == end) {
      out += '}';
      done_ = true;
    }
    return true;
  }

 private:
  const SyncIndex& index_;
  std::vector<std::uint32_t> order_;  // record numbers in key order, when the records are not
  std::size_t at_ = 0;
  std::size_t written_ = 0;
  bool started_ = false;
  bool done_ = false;
};

Result<std::string> encodeIndex(const SyncIndex& index) {
  if (!IndexText::wellFormed(index)) return fail(invalidTextMessage);
  std::string text;
  IndexText pieces(index);
  while (pieces.next(text)) {
  }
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
  // Checked before the file is touched: a text that cannot be written leaves the old index whole.
  if (!IndexText::wellFormed(index)) return fail(invalidTextMessage);
  IndexText pieces(index);
  return platform::writeFileInPlaceInPieces(path, [&](std::string& piece) { return pieces.next(piece); }, 0600);
}

}  // namespace halvek::sync
