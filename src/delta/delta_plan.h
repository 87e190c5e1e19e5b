// A changed large file made from the chunks the player already has: the
// object's chunk map says which chunks make the new content; those found in
// local files are copied, the others fetched with closed Range requests from
// a range source, and each fetched chunk is checked as it arrives. The map
// only decides what is fetched: the caller's check of the whole file's size
// and digest still decides whether the result is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/chunk_map.h"
#include "base/digest.h"
#include "base/progress_sink.h"
#include "base/result.h"
#include "delta/range_source.h"
#include "platform/files.h"

namespace halvek::delta {

// The file being written, with what it holds so far: every byte written goes
// into the digest and the progress.
struct DeltaTarget {
  platform::TemporaryFile& file;
  base::Sha256& digest;
  std::uint64_t bytes = 0;
};

struct DeltaOutcome {
  enum class Kind {
    written,  // the whole object is in the file
    refused,  // a range was answered otherwise than asked, or with a wrong chunk: fetch it whole
    failed,   // a request or a write failed
  } kind = Kind::written;
  std::optional<Error> error;  // failed: why
  // failed: the file holds a checked prefix of the object, worth keeping for
  // a later run (the answer broke off, not the file).
  bool keepable = false;
};

// Which chunks of the object come from where, decided before anything is
// written.
class DeltaPlan {
 public:
  // Cuts the local sources (files of other content: an older copy, a part of
  // an earlier download) as the object's decoded map was cut. Nothing when
  // the object is too small to have a map or when no chunk of it is found
  // locally: the caller downloads whole.
  static std::optional<DeltaPlan> make(const base::ChunkMap& map, std::vector<std::string> sources);

  // Writes the whole object into the target in order: local chunks copied,
  // the others fetched from the source a few ranges at a time.
  DeltaOutcome write(RangeSource& ranges, base::ProgressSink& progress, DeltaTarget& target) const;

  // What the plan copies and what it fetches, in bytes.
  std::uint64_t localBytes() const { return localBytes_; }
  std::uint64_t fetchedBytes() const { return objectSize_ - localBytes_; }

 private:
  // One chunk of the object: where it begins in it, and where it is found
  // locally (a source and an offset) or noSource when it must be fetched.
  struct Piece {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    base::Digest digest;
    std::size_t source = noSource;
    std::uint64_t sourceOffset = 0;
  };
  static constexpr std::size_t noSource = static_cast<std::size_t>(-1);

  std::uint64_t objectSize_ = 0;
  std::vector<std::string> sources_;
  std::vector<Piece> pieces_;
  std::uint64_t localBytes_ = 0;
};

}  // namespace halvek::delta
