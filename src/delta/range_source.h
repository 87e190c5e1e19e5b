// Where the bytes of an object that are not found locally come from: the
// whole of it, the rest from an offset, or closed ranges, at a mirror or a
// release channel alike, with their failover behind one call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chunk_map.h"
#include "base/result.h"
#include "platform/https.h"

namespace halvek::delta {

// Bytes first to last of the object, both included; to its end without a
// last; the whole object, asked for without a Range, when first is 0 too.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
  bool whole() const { return first == 0 && !last; }
};

// One answer as it came.
struct RangeAnswer {
  int status = 0;
  std::string contentRange;  // the Content-Range value, empty when none
  std::optional<std::uint64_t> contentLength;
  // The body came content-encoded: its Content-Range counts encoded bytes,
  // and what arrived of it is proven only by its end.
  bool contentDecoded = false;
  std::unique_ptr<platform::HttpBody> body;
  int server = 0;  // which of the source's servers gave it
};

// The servers one piece of work (a range run, the rest of an object) has been
// asked of: each is asked at most once for it.
class ServerTries {
 public:
  bool asked(int server) const {
    return static_cast<std::size_t>(server) < asked_.size() && asked_[static_cast<std::size_t>(server)];
  }
  void mark(int server) {
    if (static_cast<std::size_t>(server) >= asked_.size()) asked_.resize(static_cast<std::size_t>(server) + 1);
    asked_[static_cast<std::size_t>(server)] = true;
  }

 private:
  std::vector<bool> asked_;
};

// Called from several threads at once: one request each, each with its own tries.
class RangeSource {
 public:
  virtual ~RangeSource() = default;
  // The bytes asked for, from a server the piece has not been asked of, each
  // server asked marked in tries. A whole request's answer is a 200; a ranged
  // one's any answer the server gave for the object, its body open for the
  // core to judge. An error (of its kind) when no server is left that answers.
  virtual Result<RangeAnswer> fetch(ByteRange range, ServerTries& tries) = 0;
  // The answer was used: its server is the one to ask first from now on.
  virtual void used(const RangeAnswer&) {}
  // Bytes of the object's chunk map, as fetch gives the object's; an error
  // when the source serves no map by range.
  virtual Result<RangeAnswer> fetchMap(ByteRange, ServerTries&) { return fail("no chunk map by range"); }
  // The object's chunk map (format 1), whole, of the object wanted; nothing when no server has one.
  virtual std::optional<base::ChunkMap> chunkMap() { return std::nullopt; }
  // The server that ranges go to first said, on an earlier answer, that it
  // serves byte ranges ("Accept-Ranges: bytes").
  virtual bool rangesPromised() const { return false; }
};

}  // namespace halvek::delta
