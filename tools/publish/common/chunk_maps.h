// The chunk map beside every large object (o/<sha256>.chunks, and
// <sha256>.zip.chunks beside a release archive): what lets a player who holds
// an older copy fetch only the chunks it lacks. Written after its object and
// before the manifest or record that lists the object; a launcher that finds
// none, or a wrong one, downloads the object whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chunk_map.h"
#include "base/result.h"
#include "mirror_names.h"

namespace halvek::publish {

// Whether an object of this size has a map.
bool hasChunkMap(std::uint64_t size);

// The map of the file at path, which must have this size and digest.
Result<base::ChunkMap> chunkMapOfFile(const std::string& path, std::uint64_t size, std::string_view digest);

// The map beside an object already published in folder, read and checked
// against the object's size and digest; nothing when there is none.
Result<std::optional<base::ChunkMap>> readChunkMap(const std::string& folder, std::string_view objectName,
                                                   std::uint64_t size, std::string_view digest);

// The map beside an object in folder, else the map made from the object's
// bytes (as a launcher cuts the copy it holds); nothing when neither can be read.
std::optional<base::ChunkMap> mapOfPublished(const std::string& folder, std::string_view objectName,
                                             std::uint64_t size, std::string_view digest);

// Makes folder/<objectName>.chunks the map of the object folder/<objectName>
// (size, digest), unless a map that fits it is there: true when it wrote one.
// With objectWritten, any map there is replaced, since it was made from other
// bytes. Objects below the map size get none.
Result<bool> publishChunkMap(const std::string& folder, std::string_view objectName, std::uint64_t size,
                             std::string_view digest, bool objectWritten);

// The bytes of next that a player holding old fetches with chunk reuse, by
// the launcher's own plan: the map, then what the plan fetches.
std::uint64_t bytesToFetch(const base::ChunkMap& old, const base::ChunkMap& next);

}  // namespace halvek::publish
