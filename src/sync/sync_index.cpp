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

namespace {

// The written form, made from the map in pieces of about pieceSize bytes:
// the map is already in byte order of the keys, and neither a document tree
// nor the whole text of a big index is ever held. The texts must have been
// checked with wellFormed first.
class IndexText {
 public:
  static constexpr std::size_t pieceSize = 64 * 1024;

  explicit IndexText(const SyncIndex& index) : index_(index), at_(index.begin()) {}

  static bool wellFormed(const SyncIndex& index) {
    for (const auto& [key, entry] : index) {
      if (!base::wellFormedUtf8(key) || !base::wellFormedUtf8(entry.Hash)) return false;
    }
    return true;
  }

  // Appends the next piece; false once the text is complete.
  bool next(std::string& out) {
    if (done_) return false;
    if (at_ == index_.begin()) out += '{';
    const std::size_t limit = out.size() + pieceSize;
    for (; at_ != index_.end() && out.size() < limit; ++at_) {
      const auto& [key, entry] = *at_;
      if (at_ != index_.begin()) out += ',';
      base::appendString(out, key);
      out += ":{\"s\":";
      out += std::to_string(entry.Size);
      out += ",\"m\":";
      out += std::to_string(entry.MTime);
      out += ",\"h\":";
      base::appendString(out, entry.Hash);
      out += '}';
    }
    if (at_ == index_.end()) {
      out += '}';
      done_ = true;
    }
    return true;
  }

 private:
  const SyncIndex& index_;
  SyncIndex::const_iterator at_;
  bool done_ = false;
};

}  // namespace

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
