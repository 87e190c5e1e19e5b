// The delta download's sync side: an object's chunk map fetched from beside it
// at the mirrors, and its missing ranges asked for there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/chunk_map.h"
#include "delta/range_source.h"
#include "sync/manifest.h"
#include "sync/mirror_client.h"

namespace halvek::sync {

// The object's map, or nothing when the mirror has none or one that does not
// fit the object: a map larger than the object allows is not read.
std::optional<base::ChunkMap> fetchChunkMap(MirrorClient& mirrors, const std::string& objectName,
                                            const ManifestFile& file);

// Ranges of one object at the mirrors, with their failover.
class MirrorRanges final : public delta::RangeSource {
 public:
  MirrorRanges(MirrorClient& mirrors, std::string objectName) : mirrors_(mirrors), name_(std::move(objectName)) {}
  Result<delta::RangeAnswer> fetchRange(std::uint64_t first, std::uint64_t last) override;

 private:
  MirrorClient& mirrors_;
  const std::string name_;
};

}  // namespace halvek::sync
