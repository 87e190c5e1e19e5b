// The local sources of a delta write cut into chunks on a thread of their
// own, begun before the object's map is asked for: across a link the map
// takes several round trips, and cutting an old file of hundreds of MiB takes
// about as long, so the two overlap instead of following each other.
#pragma once

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "base/chunk_map.h"

namespace halvek::delta {

using SourceChunks = std::vector<std::vector<base::ChunkRecord>>;

// Each file's chunks, in the order given; none for one that cannot be read
// whole (gone, unreadable, or the cut stopped).
SourceChunks cutSources(const std::vector<std::string>& paths, const std::atomic<bool>* stop = nullptr);

class SourceCuts {
 public:
  // Begins cutting the files now.
  explicit SourceCuts(std::vector<std::string> paths);
  // An unfinished cut stops at its next read (no map came: nothing needs it).
  ~SourceCuts();
  SourceCuts(const SourceCuts&) = delete;
  SourceCuts& operator=(const SourceCuts&) = delete;

  const std::vector<std::string>& paths() const { return paths_; }
  // The cuts of the files, once the thread is done; further files are cut
  // here and appended, to the paths as well.
  SourceChunks finish(const std::vector<std::string>& more);

 private:
  std::vector<std::string> paths_;
  std::atomic<bool> stop_{false};
  std::future<SourceChunks> cut_;
};

}  // namespace halvek::delta
