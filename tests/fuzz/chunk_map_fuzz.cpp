// A chunk map as a mirror may send it, decoded for the object its own header
// names (so that mutations get past that check): whatever decodes lies within
// the chunking parameters, adds up to its object and encodes to the same bytes.
#include <cstring>

#include "base/chunk_map.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  namespace base = halvek::base;
  std::uint64_t objectSize = 0;
  base::Digest objectDigest;
  if (auto header = base::readChunkMapHeader(halvek::fuzz::bytesOf(data, size))) {
    objectSize = header->objectSize;
    objectDigest = header->objectDigest;
  }
  auto map = base::decodeChunkMap(halvek::fuzz::bytesOf(data, size), objectSize, objectDigest);
  if (!map) {
    require(!map.error().message.empty(), "a refusal says why");
    return 0;
  }
  require(size <= base::chunkMapSizeLimit(objectSize), "no larger than its object allows");
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < map->chunks.size(); ++i) {
    const auto length = map->chunks[i].length;
    require(length >= 1 && length <= base::chunking.maximum, "a chunk's length within the maximum");
    require(i + 1 == map->chunks.size() || length >= base::chunking.minimum, "only the last chunk is short");
    total += length;
  }
  require(total == objectSize, "the lengths add up to the object");
  const auto encoded = base::encodeChunkMap(*map);
  require(encoded.size() == size && std::memcmp(encoded.data(), data, size) == 0, "the same bytes again");
  return 0;
}
