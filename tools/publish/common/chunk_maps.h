// The chunk map beside every object from the map size on (o/<sha256>.chunks,
// and <sha256>.zip.chunks beside a release archive): what lets a player who
// holds an older copy fetch only the chunks it lacks. Written after its
// object and before the manifest or record that lists the object, in format
// 2 (two levels); a map of format 1 that an earlier publish left beside an
// object is still read, proven and kept. A launcher that finds none, or a
// wrong one, downloads the object whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/chunk_map.h"
#include "base/result.h"
#include "base/two_level_map.h"
#include "mirror_names.h"

namespace halvek::publish {

// A map as a mirror holds it, of either format.
using StoredMap = std::variant<base::ChunkMap, base::TwoLevelMap>;

// Whether an object of this size has a map.
bool hasChunkMap(std::uint64_t size);

// The map of the file at path, which must have this size and digest.
Result<base::TwoLevelMap> chunkMapOfFile(const std::string& path, std::uint64_t size, std::string_view digest);
// The same in format 1, to prove a map of that format.
Result<base::ChunkMap> formatOneMapOfFile(const std::string& path, std::uint64_t size, std::string_view digest);

// The map beside an object already published in folder, read and checked
// against the object's size and digest; nothing when there is none.
Result<std::optional<StoredMap>> readChunkMap(const std::string& folder, std::string_view objectName,
                                              std::uint64_t size, std::string_view digest);

// The map beside an object in folder, else the map made from the object's
// bytes (as a launcher cuts the copy it holds); nothing when neither can be read.
std::optional<base::TwoLevelMap> mapOfPublished(const std::string& folder, std::string_view objectName,
                                                std::uint64_t size, std::string_view digest);

// Makes folder/<objectName>.chunks the map of the object folder/<objectName>
// (size, digest), unless a map that fits it is there: true when it wrote one.
// With objectWritten, any map there is replaced, since it was made from other
// bytes. Objects below the map size get none.
Result<bool> publishChunkMap(const std::string& folder, std::string_view objectName, std::uint64_t size,
                             std::string_view digest, bool objectWritten);

// The bytes of next that a player holding old fetches with chunk reuse: the
// header and coarse table, the fine records of every coarse chunk old lacks,
// and of those the fine chunks that old's changed coarse chunks lack.
std::uint64_t bytesToFetch(const base::TwoLevelMap& old, const base::TwoLevelMap& next);

}  // namespace halvek::publish
