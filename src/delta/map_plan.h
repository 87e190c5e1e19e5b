// The plan of a delta write from the object's chunk map, whichever format the
// source holds: of format 2 the header and coarse table first, by Range, and
// then the fine records of the coarse chunks not found locally; of format 1
// the whole map. A server that answers a map's range with the whole map is
// read whole, within the size the object allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "delta/delta_plan.h"
#include "delta/range_source.h"

namespace halvek::delta {

// Nothing when there is no usable map or nothing of the object is found
// locally. size: the object's, when known beforehand; most: the most it may be.
std::optional<DeltaPlan> planFromMap(RangeSource& source, std::optional<std::uint64_t> size, std::uint64_t most,
                                     const base::Digest& digest, std::vector<std::string> sources);

}  // namespace halvek::delta
