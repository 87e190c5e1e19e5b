#include "chunk_maps.h"

#include <vector>

#include "base/digest.h"
#include "delta/delta_plan.h"
#include "platform/files.h"
#include "published_file.h"

namespace halvek::publish {
namespace {

std::string mapName(std::string_view objectName) { return std::string(objectName) + std::string(chunkMapSuffix); }

Result<base::Digest> digestOf(std::string_view text) {
  auto digest = base::Digest::fromText(text);
  if (!digest) return fail("\"" + std::string(text) + "\" is not a SHA-256 digest");
  return *digest;
}

}  // namespace

bool hasChunkMap(std::uint64_t size) { return size >= base::chunkMapFrom; }

Result<base::ChunkMap> chunkMapOfFile(const std::string& path, std::uint64_t size, std::string_view digest) {
  auto expected = digestOf(digest);
  if (!expected) return fail(expected.error());
  auto input = platform::InputFile::open(path);
  if (!input) return fail(input.error());
  auto chunks = base::chunkRecords(*input);
  if (!chunks) return fail(chunks.error());
  std::uint64_t total = 0;
  for (const auto& chunk : *chunks) total += chunk.length;
  if (total != size) return fail(path + " changed while its chunk map was made");
  return base::ChunkMap{.objectSize = size, .objectDigest = *expected, .chunks = std::move(*chunks)};
}

Result<std::optional<base::ChunkMap>> readChunkMap(const std::string& folder, std::string_view objectName,
                                                   std::uint64_t size, std::string_view digest) {
  const std::string path = folder + "/" + mapName(objectName);
  auto info = platform::fileInfo(path);
  if (!info) return fail(info.error());
  if (info->type == platform::FileType::missing) return std::optional<base::ChunkMap>{};
  if (info->type != platform::FileType::regular ||
      static_cast<std::uint64_t>(info->size) > base::chunkMapSizeLimit(size)) {
    return fail(mapName(objectName) + ": larger than its object allows, or not a file");
  }
  auto expected = digestOf(digest);
  if (!expected) return fail(expected.error());
  auto bytes = platform::readEntireFile(path);
  if (!bytes) return fail(bytes.error());
  auto map = base::decodeChunkMap(
      {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, size, *expected);
  if (!map) return fail(mapName(objectName) + ": " + map.error().message);
  return std::optional<base::ChunkMap>(std::move(*map));
}

std::optional<base::ChunkMap> mapOfPublished(const std::string& folder, std::string_view objectName,
                                             std::uint64_t size, std::string_view digest) {
  auto stored = readChunkMap(folder, objectName, size, digest);
  if (stored && *stored) return std::move(**stored);
  auto made = chunkMapOfFile(folder + "/" + std::string(objectName), size, digest);
  return made ? std::optional(std::move(*made)) : std::nullopt;
}

Result<bool> publishChunkMap(const std::string& folder, std::string_view objectName, std::uint64_t size,
                             std::string_view digest, bool objectWritten) {
  if (!hasChunkMap(size)) return false;
  if (!objectWritten) {
    // A map that fits its object's size and digest was made from those bytes
    // (check proves it chunk by chunk); a damaged one is made again.
    auto there = readChunkMap(folder, objectName, size, digest);
    if (there && *there) return false;
  }
  auto map = chunkMapOfFile(folder + "/" + std::string(objectName), size, digest);
  if (!map) return fail(map.error());
  const std::vector<std::uint8_t> bytes = base::encodeChunkMap(*map);
  auto written = publishFile(folder, mapName(objectName),
                             {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!written) return fail(written.error());
  return true;
}

std::uint64_t bytesToFetch(const base::ChunkMap& old, const base::ChunkMap& next) {
  // The launcher's own plan: the map, then what it does not find in the old
  // copy, or the whole object when it finds nothing.
  const std::uint64_t map = base::chunkMapHeaderSize + base::chunkRecordSize * next.chunks.size();
  auto plan = delta::DeltaPlan::make(next, std::vector<std::vector<base::ChunkRecord>>{old.chunks});
  return map + (plan ? plan->fetchedBytes() : next.objectSize);
}

}  // namespace halvek::publish
