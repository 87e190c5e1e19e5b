// The requests for the queue's small objects that no file on disk patches
// (the chunk maps of those it may are asked for by Range, in parts, by the
// download itself), sent before a download worker is free for them: the workers (eight, for reading, hashing and writing) take
// the answers over as they come to each object, so that many more requests
// than workers are in flight and a link's round trips overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chunk_map.h"
#include "platform/https.h"
#include "sync/manifest.h"
#include "sync/mirror_client.h"
#include "sync/reuse.h"

namespace halvek::sync {

class RequestsAhead {
 public:
  // As many as one HTTP/2 connection carries at once, less the workers' own.
  static constexpr std::size_t maxRequests = platform::HttpsTransport::maxStreamsPerConnection - 4;
  // What the answers held in memory may come to, at most, in total.
  static constexpr std::uint64_t maxHeldBytes = 8u << 20;
  // Objects below this size are never written from chunks, so their request
  // is always the plain one.
  static constexpr std::uint64_t objectsBelow = base::chunkMapFrom;

  RequestsAhead(MirrorClient& mirrors, const std::vector<ManifestFile>& queue, const std::string& client,
                const Reuse& reuse)
      : mirrors_(mirrors), queue_(queue), client_(client), reuse_(reuse) {}

  // Sends the requests of the entries from `from` on, as far as the bounds allow.
  void topUp(std::size_t from);
  // The entry's download has taken its request over, or will not.
  void release(std::size_t index);

 private:
  // The name to ask for ahead of the entry's download and the most its body
  // may hold; none when its download asks for nothing of that kind.
  struct Wanted {
    std::string name;
    std::uint64_t bodyLimit = 0;
  };
  std::optional<Wanted> wanted(const ManifestFile& file) const;

  MirrorClient& mirrors_;
  const std::vector<ManifestFile>& queue_;
  const std::string& client_;
  const Reuse& reuse_;
  std::mutex mutex_;
  std::map<std::size_t, platform::AheadTicket> tickets_;  // by queue position
  std::map<std::size_t, std::uint64_t> limits_;           // each ticket's body limit
  std::uint64_t heldBytes_ = 0;                           // those limits together
  std::size_t next_ = 0;                                  // the first entry not yet looked at
};

}  // namespace halvek::sync
