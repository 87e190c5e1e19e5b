// Chunk maps beside a test mirror's objects, as a publisher writes them
// (o/<sha256>.chunks), and the ranges a download asked of a mirror.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/chunk_map.h"
#include "support/mirror_rule.h"

namespace halvek::testing {

// Bytes that no chunk of other bytes matches, the same for the same seed.
std::string randomBytes(std::size_t size, std::uint32_t seed);

// The map of the object file's bytes.
base::ChunkMap chunkMapOf(const std::filesystem::path& object);
// Writes a map beside the object, as <object>.chunks.
void writeChunkMap(const std::filesystem::path& object, const base::ChunkMap& map);
// Writes the map of every object of the folder (a mirror's "o") that is
// large enough to have one.
void writeChunkMaps(const std::filesystem::path& objectFolder);

// The bytes the requests asked for of an object of this size: a whole
// request counts the object's size, a Range request what it names.
std::uint64_t bytesAskedFor(const std::vector<RecordedRequest>& requests, std::uint64_t objectSize);

}  // namespace halvek::testing
