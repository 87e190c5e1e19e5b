// The chunk map of format version 2 (o/<sha256>.chunks, the name of version 1):
// content-defined chunks at two levels. The coarse level (64 KiB on average)
// finds what changed and is what a player fetches first; every coarse chunk
// is cut again into fine chunks (2 KiB on average, the cuts starting afresh
// at the coarse chunk's start), whose records follow the coarse table in the
// same file, so that a player fetches by Range only the fine records of the
// coarse chunks it lacks, and then only the fine chunks it lacks.
//
// A fine chunk's digest is the SHA-256 of its bytes; a coarse chunk's is the
// SHA-256 of its fine chunks' digests one after another, so that every byte is
// hashed once on either side. Both are stored truncated to what the map's
// chunk count needs: with b bytes and at most 2^k chunks on either side, the
// chance that any chunk of the player's is taken for one of the map's with
// other content is at most 2^(2k - 8b), and b is the least that makes this at
// most 2^-24 (7 bytes for a 512 MiB object's coarse level, 8 for its fine one).
// A wrong match costs nothing but the whole download that follows when the
// object's SHA-256, the only judge of the result, refuses what was made.
//
// Little-endian throughout:
//   0   8  magic "HVKCHUNK"
//   8   4  format version, 2
//   12  12 coarse minimum, average, maximum   16, 64, 256 KiB
//   24  12 fine minimum, average, maximum     512 B, 2 KiB, 8 KiB
//   36  8  seed of the Gear table (that of version 1)
//   44  8  object size
//   52  32 object SHA-256
//   84  4  coarse chunk count N
//   88  4  fine chunk count F
//   92  N x (3 length, 2 fine count, c digest), in the object's order
//   ..  F x (2 length, f digest), in the object's order
// c and f follow from N and F as above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/chunk_map.h"
#include "base/digest.h"
#include "base/result.h"

namespace halvek::base {

inline constexpr ChunkingParameters coarseChunking{16 * 1024, 64 * 1024, 256 * 1024, chunking.gearSeed};
inline constexpr ChunkingParameters fineChunking{512, 2 * 1024, 8 * 1024, chunking.gearSeed};
// Objects from this size on have a map of this format: below it a change
// costs about the object anyway once the map's requests are counted.
inline constexpr std::uint64_t twoLevelMapFrom = 128 * 1024;
inline constexpr std::size_t twoLevelHeaderSize = 92;
inline constexpr std::size_t coarseRecordFixed = 5;  // length and fine count, before the digest
inline constexpr std::size_t fineRecordFixed = 2;

// The digest bytes a level of this many chunks keeps.
std::size_t digestBytesFor(std::uint64_t chunkCount);
// The digest with only its first bytes, the others zero.
Digest truncatedTo(const Digest& digest, std::size_t bytes);

struct FineChunk {
  std::uint32_t length = 0;
  Digest digest;  // truncated in a map, whole where it was cut
  friend bool operator==(const FineChunk&, const FineChunk&) = default;
};

struct CoarseChunk {
  std::uint32_t length = 0;
  std::uint32_t fineCount = 0;
  std::uint64_t fineFirst = 0;  // the index of its first fine chunk
  Digest digest;
  friend bool operator==(const CoarseChunk&, const CoarseChunk&) = default;
};

struct TwoLevelMap {
  std::uint64_t objectSize = 0;
  Digest objectDigest;
  std::vector<CoarseChunk> coarse;
  std::uint64_t fineCount = 0;
  std::vector<FineChunk> fine;  // every fine chunk, or none when only the coarse part was read

  std::size_t coarseDigestBytes() const { return digestBytesFor(coarse.size()); }
  std::size_t fineDigestBytes() const { return digestBytesFor(fineCount); }
  // Where the fine records of a coarse chunk lie in the map: offset and length.
  std::uint64_t fineRecordsAt(const CoarseChunk& chunk) const;
  std::uint64_t fineRecordsLength(const CoarseChunk& chunk) const;
  std::uint64_t headLength() const;  // the header and the coarse table
};

// A coarse chunk of a local file as it was cut, whole digests.
struct CutCoarse {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  Digest digest;
  std::span<const ChunkRecord> fine;
};

// Cuts everything the source gives at both levels and hands each coarse
// chunk over in order; two buffers of 1 MiB whatever the source's size.
Result<void> cutTwoLevels(ByteReader& source, const std::function<void(const CutCoarse&)>& each);

// The map of everything the source gives, digests truncated.
Result<TwoLevelMap> twoLevelMapOf(ByteReader& source, std::uint64_t objectSize, const Digest& objectDigest);

// The format version a map's first bytes name, 0 when they are no map.
std::uint32_t chunkMapVersion(std::span<const std::uint8_t> bytes);

// The largest map of this format that an object of this size can have.
std::uint64_t twoLevelMapSizeLimit(std::uint64_t objectSize);

std::vector<std::uint8_t> encodeTwoLevelMap(const TwoLevelMap& map);

// The map from its first bytes: the header and the coarse table, or why they
// are none (another format or parameters, another object, lengths or counts
// the object does not allow). When the bytes are the whole map, its fine
// records are read too (and must be exactly the rest); more bytes than the
// coarse table and fewer than the whole are left unread.
Result<TwoLevelMap> decodeTwoLevelMap(std::span<const std::uint8_t> bytes, std::uint64_t objectSize,
                                      const Digest& objectDigest);

// The fine records of one coarse chunk of the map, from exactly the bytes at
// fineRecordsAt: lengths within the parameters that add up to the chunk.
Result<std::vector<FineChunk>> decodeFineRecords(const TwoLevelMap& map, const CoarseChunk& chunk,
                                                 std::span<const std::uint8_t> bytes);

}  // namespace halvek::base
