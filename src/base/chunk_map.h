// Content-defined chunks of a large object and the map of them that the
// publisher stores beside it (o/<sha256>.chunks). A player who has an older
// copy of a file cuts it with the same rule, keeps the chunks whose digests the
// map names, and fetches only the others. The map is not signed and decides
// only what is fetched: the object's own size and SHA-256 decide what is kept.
//
// The cut rule is FastCDC's (Xia et al., 2016): a Gear rolling hash, no cut
// before the minimum, a harder mask up to the average and an easier one after
// it (normalized chunking), a forced cut at the maximum.
//
// The chunks are small because a change costs the chunks around it until the
// cuts meet those of the old content again: a hundred scattered edits of 4 KiB
// cost about 1 % of a large file, a file changed in a release archive about
// twice its compressed size; the map is about 0.17 % of its object.
//
// The map, little-endian throughout:
//   0   8  magic "HVKCHUNK"
//   8   4  format version, 1
//   12  4  minimum chunk length     8 KiB
//   16  4  average chunk length     16 KiB
//   20  4  maximum chunk length     256 KiB
//   24  8  seed of the Gear table   (SplitMix64, 256 values)
//   32  8  object size
//   40  32 object SHA-256
//   72  4  chunk count N
//   76  N x (4 length, 32 SHA-256), in the object's order
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/chunk_cutting.h"
#include "base/digest.h"
#include "base/result.h"

namespace halvek::base {

struct ChunkingParameters {
  std::uint32_t minimum = 0;
  std::uint32_t average = 0;
  std::uint32_t maximum = 0;
  std::uint64_t gearSeed = 0;
  friend bool operator==(const ChunkingParameters&, const ChunkingParameters&) = default;
};

// Fixed: both sides must cut alike, so a map of other parameters is no use.
inline constexpr ChunkingParameters chunking{8 * 1024, 16 * 1024, 256 * 1024, 0x48414C56454B4344ull};
// Objects from this size on have a map.
inline constexpr std::uint64_t chunkMapFrom = 1 << 20;
inline constexpr std::size_t chunkMapHeaderSize = 76;
inline constexpr std::size_t chunkRecordSize = 36;

struct ChunkRecord {
  std::uint32_t length = 0;
  Digest digest;
  friend bool operator==(const ChunkRecord&, const ChunkRecord&) = default;
};

struct ChunkMap {
  std::uint64_t objectSize = 0;
  Digest objectDigest;
  std::vector<ChunkRecord> chunks;
};

// The length of the chunk that begins at the start of data. Data holds at
// least the maximum length, or else everything that is left of the object.
std::size_t chunkLength(std::span<const std::uint8_t> data);

// The chunks of everything the source gives, in order, with their lengths
// and digests; two buffers of 4 MiB whatever the source's size.
Result<std::vector<ChunkRecord>> chunkRecords(ByteReader& source);

// The largest map that an object of this size can have: anything a mirror
// sends beyond it is refused unread.
std::uint64_t chunkMapSizeLimit(std::uint64_t objectSize);

std::vector<std::uint8_t> encodeChunkMap(const ChunkMap& map);

// A map's header as it stands, unchecked: what the map says of itself before
// it is decoded (the release install bounds a map by the object size it names).
struct ChunkMapHeader {
  bool magicMatches = false;
  std::uint32_t formatVersion = 0;
  ChunkingParameters parameters;
  std::uint64_t objectSize = 0;
  Digest objectDigest;
  std::uint32_t chunkCount = 0;
};
// Nothing until the bytes hold the whole header.
std::optional<ChunkMapHeader> readChunkMapHeader(std::span<const std::uint8_t> bytes);

// A map for the object of this size and digest, or why it is none: another
// format or parameters, another object, lengths outside the parameters or not
// adding up to the object, a count or size the object does not allow.
Result<ChunkMap> decodeChunkMap(std::span<const std::uint8_t> bytes, std::uint64_t objectSize,
                                const Digest& objectDigest);

}  // namespace halvek::base
