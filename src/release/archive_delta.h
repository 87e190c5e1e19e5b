// A new release's archive made from the chunks of the older archives in the
// release folder: the publisher's chunk map beside the archive on the channel
// says which chunks make it; those found in the old archives are copied, the
// others asked for by Range. The map is not signed and decides only what is
// fetched: the signed digest of the whole archive decides what is kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/chunk_map.h"
#include "delta/delta_plan.h"
#include "release/channel.h"
#include "release/release_record.h"

namespace halvek::release {

// The archive's map from the channel, or nothing when there is none or one
// that is not of the signed archive. The record names no size: the one the
// map's header gives bounds it, and a size beyond any archive's is refused.
std::optional<base::ChunkMap> fetchArchiveMap(const ChannelConfig& channel, const Release& release);

// Writes the archive into the target, empty as it comes, from the chunks of
// the sources (older archives) and ranges of the channel's archive. Nothing
// when there is no plan (no map, no chunk of it found): the target is as it
// was, and the caller downloads whole.
std::optional<delta::DeltaOutcome> writeArchiveByChunks(const ChannelConfig& channel, const Release& release,
                                                        std::vector<std::string> sources,
                                                        delta::DeltaTarget& target);

}  // namespace halvek::release
