// The plan of a delta write from a two-level chunk map: the local files are
// cut at both levels as the map was; their coarse chunks that the object has
// are copied whole; for the object's coarse chunks found nowhere, their fine
// records are asked for, and their fine chunks are copied from the local
// coarse chunks that the object no longer has (where an edited region's old
// content lies), the rest fetched. Only those local fine chunks are kept in
// memory, never all of them.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/two_level_map.h"
#include "delta/delta_plan.h"

namespace halvek::delta {

// The fine records of these coarse chunks of the map (by index), each in the
// order asked; nothing for one whose records could not be had.
using FineRecordsOf =
    std::function<std::vector<std::optional<std::vector<base::FineChunk>>>(std::span<const std::size_t> coarse)>;

// Nothing when no byte of the object is found locally: the caller downloads whole.
std::optional<DeltaPlan> planFineReuse(const base::TwoLevelMap& map, const FineRecordsOf& fineRecordsOf,
                                       std::vector<std::string> sources);

// The fine records of a map that holds all of them.
FineRecordsOf fineRecordsHeld(const base::TwoLevelMap& map);

}  // namespace halvek::delta
