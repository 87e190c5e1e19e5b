/*
 * Builds two-level chunk maps of pseudo-random objects and checks their shape, their encoding, and
 * how much of a changed object would have to be fetched. randomBytes makes the object, PieceReader
 * hands it over in bounded pieces, and mapOf turns the two into the map that the tests then
 * measure, encode, cut or patch. Bounds come from the coarseChunking and fineChunking constants,
 * while the patched offsets in the refusal test are literal and follow the encoded layout.
 */
#include "base/two_level_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace halvek::base {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The standard fixes the output of mt19937 for a given seed, so chunk cuts and byte counts repeat
// from run to run. The cast keeps the low 8 bits of each 32-bit value.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Keeps a reference to the bytes, not a copy, so the vector must outlive the reader.
class PieceReader final : public ByteReader {
 public:
  PieceReader(const Bytes& bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // The smallest of the room, the piece and what is left, so at_ never passes the end and the
    // subtraction cannot wrap. With a large buffer, 250,000 bytes in pieces of 100,003 come as
    // 100,003, 100,003, 49,994 and then 0, which marks the end.
    const std::size_t n = std::min({buffer.size(), piece_, bytes_.size() - at_});
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

TwoLevelMap mapOf(const Bytes& bytes, std::size_t piece = 100'003) {
  PieceReader reader(bytes, piece);
  auto map = twoLevelMapOf(reader, bytes.size(), sha256Of(bytes));
  // EXPECT does not stop the function, so a failed build is recorded here and an empty map is
  // returned instead of dereferencing the error. The message is evaluated only on failure, so
  // error() is not called on a good map.
  EXPECT_TRUE(map) << map.error().message;
  return map ? *map : TwoLevelMap{};
}

// What a player holding before fetches of after, cut as the launcher cuts:
// the head, and for every coarse chunk it lacks the fine records and the
// fine chunks that its own changed coarse chunks lack.
std::uint64_t bytesToFetch(const Bytes& before, const Bytes& after) {
  const TwoLevelMap old = mapOf(before), next = mapOf(after);
  std::set<Digest> wanted, held, heldFine;
  for (const auto& chunk : next.coarse) wanted.insert(chunk.digest);
  for (const auto& chunk : old.coarse) {
    // The new map stores its digests already cut, so the old ones are cut to its lengths before
    // they are compared.
    const Digest digest = truncatedTo(chunk.digest, next.coarseDigestBytes());
    held.insert(digest);
    // A coarse chunk present in both maps adds no fine digests. If one of its fine chunks also
    // turns up inside a changed coarse chunk, it is therefore counted as fetched.
    if (wanted.contains(digest)) continue;
    for (std::uint64_t i = 0; i < chunk.fineCount; ++i) {
      heldFine.insert(truncatedTo(old.fine[chunk.fineFirst + i].digest, next.fineDigestBytes()));
    }
  }
  std::uint64_t fetched = next.headLength();
  for (const auto& chunk : next.coarse) {
    // held and heldFine describe the old object only and do not grow here, so a new chunk that
    // occurs twice in the new object is charged twice.
    if (held.contains(chunk.digest)) continue;
    fetched += next.fineRecordsLength(chunk);
    for (std::uint64_t i = 0; i < chunk.fineCount; ++i) {
      const FineChunk& fine = next.fine[chunk.fineFirst + i];
      if (!heldFine.contains(fine.digest)) fetched += fine.length;
    }
  }
  return fetched;
}

TEST(TwoLevelMap, BothLevelsCoverTheObjectWithinTheBoundsAndDoNotDependOnHowItIsRead) {
  const Bytes bytes = randomBytes(12 << 20, 1);  // several refills of the two buffers
  const TwoLevelMap map = mapOf(bytes);
  ASSERT_FALSE(map.coarse.empty());
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < map.coarse.size(); ++i) {
    const CoarseChunk& chunk = map.coarse[i];
    EXPECT_LE(chunk.length, coarseChunking.maximum);
    // The last coarse chunk ends where the object ends and may be shorter than the minimum. The
    // same goes for the last fine chunk of each coarse one, because fine chunks do not cross a
    // coarse boundary.
    if (i + 1 < map.coarse.size()) EXPECT_GE(chunk.length, coarseChunking.minimum);
    // The coarse digest is that of its fine chunks' whole digests, the fine
    // ones those of their bytes, both cut to the map's lengths.
    Bytes digests;
    std::uint64_t inner = 0;
    for (std::uint64_t f = 0; f < chunk.fineCount; ++f) {
      const FineChunk& fine = map.fine[chunk.fineFirst + f];
      EXPECT_LE(fine.length, fineChunking.maximum);
      if (f + 1 < chunk.fineCount) EXPECT_GE(fine.length, fineChunking.minimum);
      const Digest whole = sha256Of(std::span(bytes).subspan(at + inner, fine.length));
      ASSERT_EQ(fine.digest, truncatedTo(whole, map.fineDigestBytes()));
      // The whole digest goes in, not the cut one, so a coarse digest does not depend on how many
      // bytes the map keeps of its fine digests.
      digests.insert(digests.end(), whole.bytes.begin(), whole.bytes.end());
      inner += fine.length;
    }
    ASSERT_EQ(inner, chunk.length);
    ASSERT_EQ(chunk.digest, truncatedTo(sha256Of(digests), map.coarseDigestBytes()));
    at += chunk.length;
  }
  EXPECT_EQ(at, bytes.size());
  const double coarseAverage = static_cast<double>(bytes.size()) / static_cast<double>(map.coarse.size());
  const double fineAverage = static_cast<double>(bytes.size()) / static_cast<double>(map.fineCount);
  EXPECT_GT(coarseAverage, 0.6 * coarseChunking.average);
  EXPECT_LT(coarseAverage, 1.6 * coarseChunking.average);
  EXPECT_GT(fineAverage, 0.6 * fineChunking.average);
  EXPECT_LT(fineAverage, 1.6 * fineChunking.average);
  // The same object in reads of at most 4,099 bytes takes at least 3,070 of them, against at least
  // 126 with the default piece. Equal tables show that cuts follow the content and not the read
  // boundaries.
  const TwoLevelMap again = mapOf(bytes, 4099);
  EXPECT_EQ(again.coarse, map.coarse);
  EXPECT_EQ(again.fine, map.fine);
}

TEST(TwoLevelMap, DigestsKeepWhatTheCountNeeds) {
  // At most 2^-24 for any of the player's chunks taken for one of the map's.
  const std::pair<std::uint64_t, std::size_t> rows[] = {
      {0, 4}, {2, 4}, {8192, 7}, {262144, 8}, {1u << 21, 9}, {std::uint64_t{1} << 40, 14}};
  // If both sides hold about n chunks there are about n² pairs: 262,144 is 2^18, so 36 + 24 = 60
  // bits are needed and 8 bytes cover them. For 2^40 it is at least 104 bits, and the row expects
  // 14 bytes. Even a count of 0 keeps 4 bytes.
  for (const auto& [count, bytes] : rows) EXPECT_EQ(digestBytesFor(count), bytes) << count;
}

TEST(TwoLevelMap, AnEditCostsTheFineChunksAroundItAndTheRecordsOfItsCoarseChunk) {
  const Bytes old = randomBytes(16 << 20, 2);
  // Each change works on a fresh copy of old, so the cases do not build on each other.
  auto edited = [&](auto change) {
    Bytes bytes = old;
    change(bytes);
    return bytes;
  };
  const std::uint64_t head = mapOf(old).headLength();
  // The fine chunks around an edit, and the fine records of two or three coarse chunks.
  const std::uint64_t aroundEdit = 3 * fineChunking.maximum + 3 * (coarseChunking.maximum / fineChunking.minimum) * 10;
  // The check after the loop picks the middle edit as cases[2], so a row inserted before it would
  // change what that check measures. For the unchanged file the bound is the head alone: no coarse
  // chunk is missing, so nothing is added to it.
  const struct {
    const char* what;
    Bytes after;
    std::uint64_t atMost;
  } cases[] = {
      {"the same file", old, head},
      {"4 KiB changed at the start", edited([](Bytes& b) { std::fill_n(b.begin(), 4096, 0); }), head + 4096 + aroundEdit},
      {"4 KiB changed in the middle", edited([](Bytes& b) { std::fill_n(b.begin() + (8 << 20), 4096, 0); }),
       head + 4096 + aroundEdit},
      {"4 KiB changed at the end", edited([](Bytes& b) { std::fill_n(b.end() - 4096, 4096, 0); }),
       head + 4096 + aroundEdit},
      {"1 MiB inserted in the middle", edited([](Bytes& b) {
         const Bytes inserted = randomBytes(1 << 20, 4);
         b.insert(b.begin() + (8 << 20) + 12345, inserted.begin(), inserted.end());
       }),
       head + (1 << 20) + aroundEdit + 20 * (coarseChunking.maximum / fineChunking.minimum) * 10},
      {"100 KiB deleted in the middle",
       edited([](Bytes& b) { b.erase(b.begin() + (5 << 20), b.begin() + (5 << 20) + 102400); }), head + aroundEdit},
  };
  for (const auto& c : cases) EXPECT_LE(bytesToFetch(old, c.after), c.atMost) << c.what;
  // A typical edit costs far less than the bounds above.
  EXPECT_LE(bytesToFetch(old, cases[2].after), head + 4096 + 4 * fineChunking.average + 2000);
}

TEST(TwoLevelMap, EncodesAndDecodesTheWholeMapAndItsHeadAlone) {
  const Bytes bytes = randomBytes(3 << 20, 5);
  const TwoLevelMap map = mapOf(bytes);
  const Bytes encoded = encodeTwoLevelMap(map);
  EXPECT_LE(encoded.size(), twoLevelMapSizeLimit(bytes.size()));
  EXPECT_EQ(chunkMapVersion(encoded), 2u);
  auto whole = decodeTwoLevelMap(encoded, map.objectSize, map.objectDigest);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->coarse, map.coarse);
  EXPECT_EQ(whole->fine, map.fine);
  // Encoding what was decoded gives the same bytes, so the decoder loses nothing that the encoder
  // writes.
  EXPECT_EQ(encodeTwoLevelMap(*whole), encoded);

  // The first headLength() bytes decode on their own into the full coarse table with no fine
  // chunks. A length between the head and the whole map is refused, as the cut-short cases of the
  // next test show.
  auto head = decodeTwoLevelMap(std::span(encoded).first(map.headLength()), map.objectSize, map.objectDigest);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->coarse, map.coarse);
  EXPECT_TRUE(head->fine.empty());
  // Each coarse chunk's fine records, from exactly where the head says they lie.
  for (const CoarseChunk& chunk : head->coarse) {
    auto fine = decodeFineRecords(*head, chunk, std::span(encoded).subspan(head->fineRecordsAt(chunk),
                                                                          head->fineRecordsLength(chunk)));
    ASSERT_TRUE(fine) << fine.error().message;
    const auto first = map.fine.begin() + static_cast<std::ptrdiff_t>(chunk.fineFirst);
    ASSERT_EQ(*fine, std::vector<FineChunk>(first, first + chunk.fineCount));
  }
}

TEST(TwoLevelMap, AMapThatDoesNotFitItsObjectIsRefused) {
  const Bytes bytes = randomBytes(1 << 20, 6);
  const TwoLevelMap map = mapOf(bytes);
  const Bytes good = encodeTwoLevelMap(map);
  auto patched = [&](std::size_t at, std::uint64_t value, std::size_t width = 4) {
    Bytes b = good;
    // Writes the low width bytes of value, lowest first, over a copy of the good map: patched(84,
    // 1u << 20) puts 00 00 10 00 at offsets 84 to 87.
    for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
  };
  Digest otherDigest = map.objectDigest;
  otherDigest.bytes[0] ^= 1;
  // Offsets of the first coarse record, right behind the header, and of the first fine record,
  // right behind the head. The patches below rely on a coarse record starting with a 3-byte length
  // and a 2-byte fine count, and on a fine record starting with a 2-byte length.
  const std::size_t coarse = twoLevelHeaderSize, fine = map.headLength();
  const struct {
    const char* what;
    Bytes bytes;
    std::uint64_t size;
    Digest digest;
  } cases[] = {
      {"empty", {}, map.objectSize, map.objectDigest},
      {"of format 1", patched(8, 1), map.objectSize, map.objectDigest},
      {"another coarse average", patched(16, 32768), map.objectSize, map.objectDigest},
      {"another fine maximum", patched(32, 16384), map.objectSize, map.objectDigest},
      {"another seed", patched(36, 7), map.objectSize, map.objectDigest},
      {"another object's size", good, map.objectSize + 1, map.objectDigest},
      {"another object's digest", good, map.objectSize, otherDigest},
      {"a coarse count beyond what the size allows", patched(84, 1u << 20), map.objectSize, map.objectDigest},
      {"fewer fine chunks than coarse ones", patched(88, 1), map.objectSize, map.objectDigest},
      {"a coarse chunk below the minimum", patched(coarse, 100, 3), map.objectSize, map.objectDigest},
      {"a coarse chunk above the maximum", patched(coarse, coarseChunking.maximum + 1, 3), map.objectSize,
       map.objectDigest},
      {"no fine chunk in a coarse one", patched(coarse + 3, 0, 2), map.objectSize, map.objectDigest},
      {"a fine chunk above the maximum", patched(fine, fineChunking.maximum + 1, 2), map.objectSize,
       map.objectDigest},
      {"a fine chunk below the minimum", patched(fine, 10, 2), map.objectSize, map.objectDigest},
      {"cut short in the coarse table", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(fine - 1)),
       map.objectSize, map.objectDigest},
      {"cut short in the fine records", Bytes(good.begin(), good.end() - 1), map.objectSize, map.objectDigest},
      {"a byte too many", [&] { Bytes b = good; b.push_back(0); return b; }(), map.objectSize, map.objectDigest},
  };
  for (const auto& c : cases) {
    auto decoded = decodeTwoLevelMap(c.bytes, c.size, c.digest);
    EXPECT_FALSE(decoded) << c.what;
  }
  EXPECT_LE(good.size(), twoLevelMapSizeLimit(map.objectSize));
  // Fine records of the wrong length for their chunk.
  EXPECT_FALSE(decodeFineRecords(map, map.coarse[0], std::span(good).subspan(fine, 3)));
}

}  // namespace
}  // namespace halvek::base
