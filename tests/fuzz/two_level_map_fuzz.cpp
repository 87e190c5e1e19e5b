// A chunk map of format 2 as a mirror may send it, whole or its head alone,
// decoded for the object its own header names (so that mutations get past
// that check): whatever decodes lies within both levels' parameters, adds up
// to its object at both levels, and a whole map encodes to the same bytes;
// each coarse chunk's fine records decode from where the head says they lie.
#include <cstring>

#include "base/little_endian.h"
#include "base/two_level_map.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  namespace base = halvek::base;
  std::uint64_t objectSize = 0;
  base::Digest objectDigest;
  if (size >= base::twoLevelHeaderSize) {
    objectSize = base::readLittleEndian<std::uint64_t>(data + 44);
    std::memcpy(objectDigest.bytes.data(), data + 52, objectDigest.bytes.size());
  }
  const auto bytes = halvek::fuzz::bytesOf(data, size);
  auto map = base::decodeTwoLevelMap(bytes, objectSize, objectDigest);
  if (!map) {
    require(!map.error().message.empty(), "a refusal says why");
    return 0;
  }
  require(size <= base::twoLevelMapSizeLimit(objectSize), "no larger than its object allows");
  require(map->headLength() <= size, "the head within the bytes");
  std::uint64_t total = 0, fine = 0;
  for (std::size_t i = 0; i < map->coarse.size(); ++i) {
    const base::CoarseChunk& chunk = map->coarse[i];
    require(chunk.length >= 1 && chunk.length <= base::coarseChunking.maximum, "a coarse length within the maximum");
    require(i + 1 == map->coarse.size() || chunk.length >= base::coarseChunking.minimum, "only the last is short");
    require(chunk.fineFirst == fine && chunk.fineCount >= 1, "fine records one after another");
    total += chunk.length;
    fine += chunk.fineCount;
    const std::uint64_t at = map->fineRecordsAt(chunk), length = map->fineRecordsLength(chunk);
    if (at + length > size) continue;  // the head alone: the fine records are not there
    auto records = base::decodeFineRecords(*map, chunk, bytes.subspan(at, length));
    if (!records) continue;
    std::uint64_t inner = 0;
    for (const auto& record : *records) {
      require(record.length >= 1 && record.length <= base::fineChunking.maximum, "a fine length within the maximum");
      inner += record.length;
    }
    require(inner == chunk.length, "the fine lengths add up to their chunk");
  }
  require(total == objectSize && fine == map->fineCount, "both levels add up");
  if (map->fine.size() == map->fineCount) {
    const auto encoded = base::encodeTwoLevelMap(*map);
    require(encoded.size() == size && std::memcmp(encoded.data(), data, size) == 0, "the same bytes again");
  } else {
    require(map->fine.empty() && size == map->headLength(), "the head alone, exactly");
  }
  return 0;
}
