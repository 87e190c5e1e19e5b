/*
 * Splits seeded random bytes into chunks, checks the cuts, lengths and digests, then encodes the
 * resulting map and decodes it again. The helpers build on one another: chunksOf streams a vector
 * through a reader into chunkRecords, mapOf adds the digest of the whole object, and bytesToFetch
 * compares the chunk digests of two versions. Since the inputs come from fixed seeds, a failing
 * case can be repeated exactly. Decoding is also tried with altered bytes, sizes and digests,
 * which it must refuse.
 */
#include "base/chunk_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace halvek::base {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The standard fixes the output of mt19937, so equal sizes and seeds give equal bytes on every
// platform. Tests that need unlike data must pass different seeds.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Hands its bytes out in reads of an awkward size, as a file or a body may.
class PieceReader final : public ByteReader {
 public:
  PieceReader(const Bytes& bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  // Returns at most piece_ bytes however large the buffer is, and 0 once the vector is used up,
  // which the caller takes as the end.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // at_ never passes the vector's size, so the subtraction cannot wrap around.
    const std::size_t n = std::min({buffer.size(), piece_, bytes_.size() - at_});
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  // Held by reference: the vector must outlive the reader and keep its size while it is read.
  const Bytes& bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// The default piece is an odd number of bytes, so reads do not line up with power-of-two buffers
// or chunk bounds.
std::vector<ChunkRecord> chunksOf(const Bytes& bytes, std::size_t piece = 100'003) {
  PieceReader reader(bytes, piece);
  auto records = chunkRecords(reader);
  EXPECT_TRUE(records) << records.error().message;
  // A failed read has already been reported above; the empty list lets the calling test go on
  // without touching a missing value.
  return records ? *records : std::vector<ChunkRecord>{};
}

ChunkMap mapOf(const Bytes& bytes) {
  Digest digest = sha256Of(bytes);
  return {.objectSize = bytes.size(), .objectDigest = digest, .chunks = chunksOf(bytes)};
}

// The bytes of the new file that a player who holds the old one must fetch.
std::uint64_t bytesToFetch(const Bytes& before, const Bytes& after) {
  // Chunks are matched by digest alone, wherever they stand in the old file, so moved content
  // counts as held.
  std::set<Digest> held;
  for (const auto& chunk : chunksOf(before)) held.insert(chunk.digest);
  std::uint64_t missing = 0;
  for (const auto& chunk : chunksOf(after)) {
    // A missing chunk is not added to the held ones, so if the new file repeats it, each copy is
    // counted.
    if (!held.contains(chunk.digest)) missing += chunk.length;
  }
  return missing;
}

TEST(ChunkMap, ChunksCoverTheObjectWithinTheBoundsAndDoNotDependOnHowItIsRead) {
  const Bytes bytes = randomBytes(8 << 20, 1);
  const auto chunks = chunksOf(bytes);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_LE(chunks[i].length, chunking.maximum);
    // The last chunk is whatever remains, so it alone may be shorter than the minimum.
    if (i + 1 < chunks.size()) {
      EXPECT_GE(chunks[i].length, chunking.minimum);
    }
    total += chunks[i].length;
  }
  EXPECT_EQ(total, bytes.size());
  // About the average on random data, which only normalized chunking keeps near.
  const double average = static_cast<double>(bytes.size()) / static_cast<double>(chunks.size());
  EXPECT_GT(average, 0.6 * chunking.average);
  EXPECT_LT(average, 1.6 * chunking.average);
  // The same bytes in pieces of 1 MiB and of 4099 bytes must be cut exactly as in the default
  // pieces: a cut may depend on content, not on where a read ended.
  EXPECT_EQ(chunksOf(bytes, 1 << 20), chunks);
  EXPECT_EQ(chunksOf(bytes, 4099), chunks);
}

// Fails once it has handed out this many bytes, as a file on a failing disk may.
class FailingReader final : public ByteReader {
 public:
  FailingReader(const Bytes& bytes, std::size_t failAt) : bytes_(bytes), failAt_(failAt) {}
  // Hands out exactly failAt_ bytes and fails on the call after that. failAt_ must lie within the
  // vector, since the count is bounded only by it and the buffer.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (at_ >= failAt_) return fail("read failed");
    const std::size_t n = std::min(buffer.size(), failAt_ - at_);
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  std::size_t failAt_;
  std::size_t at_ = 0;
};

TEST(ChunkMap, ChunksReadManyBuffersAtATimeAreThoseOfTheBytesInMemory) {
  // Several refills of the reading buffers, whose chunks are hashed while the
  // next ones are read: each record must still be its own bytes' cut and digest.
  const Bytes bytes = randomBytes(40 << 20, 4);
  const auto chunks = chunksOf(bytes, 3 << 20);
  std::size_t at = 0;
  for (const auto& chunk : chunks) {
    // Has to stop the test, not merely report: the spans taken below are only valid while the
    // chunk lies inside the bytes.
    ASSERT_LE(at + chunk.length, bytes.size());
    const auto rest = std::span(bytes).subspan(at);
    // Cuts again from memory, seeing no more than one maximum chunk ahead. Near the end fewer
    // bytes are left, so the window shrinks to them.
    ASSERT_EQ(chunk.length, chunkLength(rest.first(std::min<std::size_t>(rest.size(), chunking.maximum))));
    ASSERT_EQ(chunk.digest, sha256Of(rest.first(chunk.length)));
    at += chunk.length;
  }
  EXPECT_EQ(at, bytes.size());

  // Fails after 20 of the 40 MiB. The chunks found until then are not returned as a partial list:
  // the result is the error, with the reader's own message.
  FailingReader failing(bytes, 20 << 20);
  auto records = chunkRecords(failing);
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().message, "read failed");
}

TEST(ChunkMap, AnEditCostsTheChunksAroundItOnly) {
  const Bytes old = randomBytes(16 << 20, 2);
  const Bytes unrelated = randomBytes(old.size(), 3);
  // Applies one change to a fresh copy, so the cases do not build on each other and old stays as
  // it was.
  auto edited = [&](auto change) {
    Bytes bytes = old;
    change(bytes);
    return bytes;
  };
  // An edit may spoil the chunk it falls in and the one after, until the cuts meet the old ones
  // again. The bound holds only if later chunks keep their digests although an insertion or
  // deletion shifted them.
  const std::uint64_t twoChunks = 2 * chunking.maximum;
  const struct {
    const char* what;
    Bytes after;
    std::uint64_t atMost;
  } cases[] = {
      {"the same file", old, 0},
      {"4 KiB changed at the start", edited([](Bytes& b) { std::fill_n(b.begin(), 4096, 0); }), twoChunks},
      {"4 KiB changed in the middle", edited([](Bytes& b) { std::fill_n(b.begin() + (8 << 20), 4096, 0); }),
       twoChunks},
      {"4 KiB changed at the end", edited([](Bytes& b) { std::fill_n(b.end() - 4096, 4096, 0); }), twoChunks},
      {"1 MiB inserted in the middle", edited([](Bytes& b) {
         const Bytes inserted = randomBytes(1 << 20, 4);
         // Everything after this point moves by 1 MiB. The inserted bytes are new and must be
         // fetched, hence the extra 1 << 20 in this case's bound.
         b.insert(b.begin() + (8 << 20) + 12345, inserted.begin(), inserted.end());
       }),
       (1 << 20) + twoChunks},
      {"100 KiB deleted in the middle",
       edited([](Bytes& b) { b.erase(b.begin() + (5 << 20), b.begin() + (5 << 20) + 102400); }), twoChunks},
  };
  for (const auto& c : cases) EXPECT_LE(bytesToFetch(old, c.after), c.atMost) << c.what;
  // Nothing to reuse: from an empty file, or from unrelated bytes, all of it is fetched.
  EXPECT_EQ(bytesToFetch({}, old), old.size());
  EXPECT_EQ(bytesToFetch(unrelated, old), old.size());
}

TEST(ChunkMap, EncodesAndDecodesTheSameMap) {
  const Bytes bytes = randomBytes(3 << 20, 5);
  const ChunkMap map = mapOf(bytes);
  const Bytes encoded = encodeChunkMap(map);
  // Header and records have fixed sizes, so the encoded length follows from the number of chunks
  // alone.
  EXPECT_EQ(encoded.size(), chunkMapHeaderSize + chunkRecordSize * map.chunks.size());
  EXPECT_LE(encoded.size(), chunkMapSizeLimit(bytes.size()));
  // The decoder is told which object the map should describe; the size and digest come from the
  // caller, not from the encoded bytes.
  auto decoded = decodeChunkMap(encoded, map.objectSize, map.objectDigest);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->chunks, map.chunks);
  EXPECT_EQ(encodeChunkMap(*decoded), encoded);
  EXPECT_EQ(encodeChunkMap(mapOf(bytes)), encoded);  // the same bytes, the same map
}

TEST(ChunkMap, AMapThatDoesNotFitItsObjectIsRefused) {
  const Bytes bytes = randomBytes(2 << 20, 6);
  const ChunkMap map = mapOf(bytes);
  const Bytes good = encodeChunkMap(map);
  // Overwrites four bytes at an offset, lowest byte first. For example, patched(12, 16384) writes
  // 00 40 00 00, as 16384 is 0x4000. A change to the header layout must be followed by the offsets
  // used below.
  auto patched = [&](std::size_t at, std::uint32_t value) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
  };
  // Encodes a shorter list anew instead of patching bytes, so the records are whole while their
  // lengths no longer reach the object's size.
  auto withChunks = [&](std::vector<ChunkRecord> chunks) {
    ChunkMap other = map;
    other.chunks = std::move(chunks);
    return encodeChunkMap(other);
  };
  Digest otherDigest = map.objectDigest;
  otherDigest.bytes[0] ^= 1;
  // The first record starts right after the header, and its first four bytes are its length.
  const std::size_t first = chunkMapHeaderSize;
  // Each row departs from a good map in the bytes, the expected size or the expected digest, and
  // leaves the other arguments as they were.
  const struct {
    const char* what;
    Bytes bytes;
    std::uint64_t size;
    Digest digest;
  } cases[] = {
      {"empty", {}, map.objectSize, map.objectDigest},
      {"another magic", patched(0, 0x4b565648), map.objectSize, map.objectDigest},
      {"another version", patched(8, 2), map.objectSize, map.objectDigest},
      {"another minimum", patched(12, 16384), map.objectSize, map.objectDigest},
      {"another average", patched(16, 32768), map.objectSize, map.objectDigest},
      {"another seed", patched(24, 7), map.objectSize, map.objectDigest},
      {"another object's size", good, map.objectSize + 1, map.objectDigest},
      {"another object's digest", good, map.objectSize, otherDigest},
      {"a count beyond what the size allows", patched(72, 1u << 30), map.objectSize, map.objectDigest},
      {"a count that does not match the length", patched(72, static_cast<std::uint32_t>(map.chunks.size() - 1)),
       map.objectSize, map.objectDigest},
      {"a record cut short", Bytes(good.begin(), good.end() - 1), map.objectSize, map.objectDigest},
      {"a zero length", patched(first, 0), map.objectSize, map.objectDigest},
      {"a length above the maximum", patched(first, chunking.maximum + 1), map.objectSize, map.objectDigest},
      {"a short chunk before the last", patched(first, chunking.minimum - 1), map.objectSize, map.objectDigest},
      {"lengths that do not add up", withChunks({map.chunks.begin(), map.chunks.end() - 1}), map.objectSize,
       map.objectDigest},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeChunkMap(c.bytes, c.size, c.digest)) << c.what;
  // The untouched map passes with the same size and digest, so the refusals above come from the
  // changes and not from the setup.
  EXPECT_TRUE(decodeChunkMap(good, map.objectSize, map.objectDigest));
}

}  // namespace
}  // namespace halvek::base
