// The one verified download of the launcher, for the sync's objects, the
// release archives and the launcher's own update: an object named by its
// digest, made from what is at hand in this order, each step only when the
// one before did not give the object:
//   1. a local file said to hold it whole (copied, proven);
//   2. a part an earlier run left, when it is the whole object already;
//   3. the chunks of local files of other content, as the object's chunk map
//      names them, the rest fetched by closed ranges;
//   4. the rest after what the file holds, by an open-ended Range;
//   5. the whole object.
// Whatever goes wrong with a range (an error status, a reset or a stall, a
// wrong Content-Range, a wrong chunk, content encoding) only moves on to the
// next step in the same run, with what is written and checked so far kept;
// a 200 to a ranged request is taken as the whole body. Only a failure of
// the last request fails the download. Every byte is hashed as it is
// written; the whole digest (and the size, where known) decides.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/progress_sink.h"
#include "base/result.h"
#include "delta/range_source.h"
#include "platform/files.h"

namespace halvek::delta {

struct WantedObject {
  std::string digest;                 // SHA-256, lowercase hex text
  std::optional<std::uint64_t> size;  // when known beforehand
  std::uint64_t limit = 0;            // the most it may be when its size is not known
  std::string damagedText;            // what a wrong size or digest fails with
  std::string tooLargeText;           // what a declared length beyond the limit fails with
  bool keepsParts = true;             // whether a later run takes over what a broken-off answer left
};

struct LocalSources {
  std::vector<std::string> copies;                   // files vouched for as holding the object
  std::optional<platform::TemporaryFile> leftover;  // an earlier run's part, taken over
  std::vector<std::string> chunkSources;            // files of other content
};

// A new empty temporary file for the object, held while it is written.
using NewTemporary = std::function<Result<platform::TemporaryFile>()>;

// The object in a temporary file, proven, still open for the caller to close
// (through its own group of flushes) and rename. On failure nothing of it
// stays, except, when the last answer broke off or was refused, the checked
// part written so far, flushed and closed for a later run to take over.
Result<platform::TemporaryFile> fetchObject(const WantedObject& wanted, LocalSources local, RangeSource& source,
                                            const NewTemporary& newTemporary, base::ProgressSink& progress);

}  // namespace halvek::delta
