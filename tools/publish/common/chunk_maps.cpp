/*
 * Makes, reads and compares the chunk maps stored beside objects. publishChunkMap asks
 * readChunkMap whether the map there still fits, and otherwise builds one with chunkMapOfFile and
 * writes it through publishFile. mapOfPublished follows the same order, read first and make
 * second, but only hands the map back. Readers and makers are given the object's size and digest,
 * which tie a map to its object. bytesToFetch works on two maps in memory and touches no file.
 */
#include "chunk_maps.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "base/digest.h"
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

bool hasChunkMap(std::uint64_t size) { return size >= base::twoLevelMapFrom; }

Result<base::TwoLevelMap> chunkMapOfFile(const std::string& path, std::uint64_t size, std::string_view digest) {
  auto expected = digestOf(digest);
  if (!expected) return fail(expected.error());
  auto input = platform::InputFile::open(path);
  if (!input) return fail(input.error());
  auto map = base::twoLevelMapOf(*input, size, *expected);
  if (!map) return fail(path + ": " + map.error().message);
  return map;
}

Result<base::ChunkMap> formatOneMapOfFile(const std::string& path, std::uint64_t size, std::string_view digest) {
  auto expected = digestOf(digest);
  if (!expected) return fail(expected.error());
  auto input = platform::InputFile::open(path);
  if (!input) return fail(input.error());
  auto chunks = base::chunkRecords(*input);
  if (!chunks) return fail(chunks.error());
  // chunkRecords is told no size, so the lengths are added up here: chunks of 100 and 150 bytes
  // for a file expected to hold 300 give 250, and the call fails.
  std::uint64_t total = 0;
  for (const auto& chunk : *chunks) total += chunk.length;
  if (total != size) return fail(path + " changed while its chunk map was made");
  return base::ChunkMap{.objectSize = size, .objectDigest = *expected, .chunks = std::move(*chunks)};
}

Result<std::optional<StoredMap>> readChunkMap(const std::string& folder, std::string_view objectName,
                                              std::uint64_t size, std::string_view digest) {
  const std::string path = folder + "/" + mapName(objectName);
  auto info = platform::fileInfo(path);
  if (!info) return fail(info.error());
  // No map is a success with an empty optional; an error means that something is there but cannot
  // be used.
  if (info->type == platform::FileType::missing) return std::optional<StoredMap>{};
  // The format is known only once the bytes are read, so the larger of the two limits applies. It
  // is checked before reading, which keeps an oversized file out of memory.
  const std::uint64_t limit = std::max(base::chunkMapSizeLimit(size), base::twoLevelMapSizeLimit(size));
  if (info->type != platform::FileType::regular || static_cast<std::uint64_t>(info->size) > limit) {
    return fail(mapName(objectName) + ": larger than its object allows, or not a file");
  }
  auto expected = digestOf(digest);
  if (!expected) return fail(expected.error());
  auto text = platform::readEntireFile(path);
  if (!text) return fail(text.error());
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
  // Any version other than 1 goes to the two-level decoder, whose error is then the one reported.
  if (base::chunkMapVersion(bytes) == 1) {
    auto map = base::decodeChunkMap(bytes, size, *expected);
    if (!map) return fail(mapName(objectName) + ": " + map.error().message);
    return std::optional<StoredMap>(std::move(*map));
  }
  auto map = base::decodeTwoLevelMap(bytes, size, *expected);
  if (!map) return fail(mapName(objectName) + ": " + map.error().message);
  // bytesToFetch indexes fine through each coarse chunk's fineFirst and fineCount, so a map with
  // only its coarse part must not get through.
  if (map->fine.size() != map->fineCount) return fail(mapName(objectName) + ": chunk map without its fine records");
  return std::optional<StoredMap>(std::move(*map));
}

std::optional<base::TwoLevelMap> mapOfPublished(const std::string& folder, std::string_view objectName,
                                                std::uint64_t size, std::string_view digest) {
  // A map of format 1 is not what the launcher cuts its old copy into: that is made from the bytes.
  auto stored = readChunkMap(folder, objectName, size, digest);
  // Three things must hold: the read succeeded, a map was there, and it is of the two-level
  // format. In all other cases the map is made from the object.
  if (stored && *stored && std::holds_alternative<base::TwoLevelMap>(**stored)) {
    return std::get<base::TwoLevelMap>(std::move(**stored));
  }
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
    // A map that failed to read is treated like a missing one: its error is dropped and a new map
    // is made below.
    if (there && *there) return false;
  }
  // Reads the object under its final name, so it must be committed before this call.
  auto map = chunkMapOfFile(folder + "/" + std::string(objectName), size, digest);
  if (!map) return fail(map.error());
  const std::vector<std::uint8_t> bytes = base::encodeTwoLevelMap(*map);
  auto written = publishFile(folder, mapName(objectName),
                             {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!written) return fail(written.error());
  return true;
}

// Example: next has coarse chunk A, which old holds, and B, which it lacks, with fine chunks of
// 10, 20 and 30 bytes. If old's changed chunks hold the one of 20, the result is the head, B's
// fine records and 40 bytes. A lacking chunk that next lists twice counts twice, as the sets no
// longer grow in the last loop.
std::uint64_t bytesToFetch(const base::TwoLevelMap& old, const base::TwoLevelMap& next) {
  // Each map keeps what its own counts need; a map of fewer chunks keeps
  // less, and the two are compared on what both keep.
  const std::size_t coarseBytes = std::min(old.coarseDigestBytes(), next.coarseDigestBytes());
  const std::size_t fineBytes = std::min(old.fineDigestBytes(), next.fineDigestBytes());
  std::set<std::pair<base::Digest, std::uint32_t>> held, heldFine;
  std::set<base::Digest> nextCoarse;
  for (const auto& chunk : next.coarse) nextCoarse.insert(base::truncatedTo(chunk.digest, coarseBytes));
  for (const auto& chunk : old.coarse) {
    const base::Digest digest = base::truncatedTo(chunk.digest, coarseBytes);
    held.insert({digest, chunk.length});
    // A coarse chunk whose digest next also has adds no fine chunks; only the changed ones serve
    // as a source for fine reuse.
    if (nextCoarse.contains(digest)) continue;
    for (std::uint64_t i = chunk.fineFirst; i < chunk.fineFirst + chunk.fineCount; ++i) {
      heldFine.insert({base::truncatedTo(old.fine[i].digest, fineBytes), old.fine[i].length});
    }
  }
  std::uint64_t fetched = next.headLength();
  for (const auto& chunk : next.coarse) {
    if (held.contains({base::truncatedTo(chunk.digest, coarseBytes), chunk.length})) continue;
    fetched += next.fineRecordsLength(chunk);
    for (std::uint64_t i = chunk.fineFirst; i < chunk.fineFirst + chunk.fineCount; ++i) {
      if (!heldFine.contains({base::truncatedTo(next.fine[i].digest, fineBytes), next.fine[i].length})) {
        fetched += next.fine[i].length;
      }
    }
  }
  return fetched;
}

}  // namespace halvek::publish
