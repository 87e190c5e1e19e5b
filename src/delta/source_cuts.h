// The local sources of a delta write cut into chunks as the object's map was
// cut; a cut can be stopped part way by the one who asked for it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/chunk_map.h"

namespace halvek::delta {

using SourceChunks = std::vector<std::vector<base::ChunkRecord>>;

// Each file's chunks, in the order given; none for one that cannot be read
// whole (gone, unreadable, or the cut stopped).
SourceChunks cutSources(const std::vector<std::string>& paths, const std::atomic<bool>* stop = nullptr);

}  // namespace halvek::delta
