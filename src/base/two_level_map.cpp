/*
 * Cuts a byte stream into coarse chunks and each of those into fine ones, and makes, writes and
 * reads the map that records them. twoLevelMapOf collects what cutTwoLevels hands over and
 * shortens the digests only when the final counts are known. encodeTwoLevelMap writes header,
 * coarse table and fine records; decodeTwoLevelMap checks them against the expected object and
 * passes each coarse chunk's slice to decodeFineRecords. Digest widths are not stored: writer and
 * reader both derive them from the chunk counts through digestBytesFor, so a change there changes
 * the format.
 */
#include "base/two_level_map.h"

#include <bit>
#include <cstring>

#include "base/chunk_cutting.h"
#include "base/little_endian.h"

namespace halvek::base {
namespace {

constexpr std::uint32_t formatVersion = 2;
constexpr char magic[8] = {'H', 'V', 'K', 'C', 'H', 'U', 'N', 'K'};
constexpr CutRule coarseRule = cutRuleOf(coarseChunking.minimum, coarseChunking.average, coarseChunking.maximum);
constexpr CutRule fineRule = cutRuleOf(fineChunking.minimum, fineChunking.average, fineChunking.maximum);
static_assert(std::has_single_bit(coarseChunking.average) && std::has_single_bit(fineChunking.average));
// putLittle drops higher bytes silently; these bounds keep a fine length within its two bytes and
// a coarse length within its three.
static_assert(fineChunking.maximum < (1u << 16) && coarseChunking.maximum < (1u << 24));
// At most this many fine chunks in a coarse one: each but the last at least the minimum.
constexpr std::uint32_t mostFinePerCoarse = (coarseChunking.maximum - 1) / fineChunking.minimum + 1;
// With the present parameters this is 262143 / 512 + 1 = 512, which fits the two-byte fine count
// of a coarse record.
static_assert(mostFinePerCoarse < (1u << 16));
// Two buffers of 1 MiB: a few coarse chunks a refill, still enough fine ones
// to share their hashing out, and little memory beside the write.
constexpr std::size_t bufferSize = 4 * coarseChunking.maximum;

// Numbers of any width up to 8 bytes, least significant byte first.
void putLittle(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Goes from the last byte down, so the bytes 00 00 01 read as 65536.
std::uint64_t getLittle(const std::uint8_t* at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = value << 8 | at[i];
  return value;
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) { appendLittleEndian(out, value); }
void put64(std::vector<std::uint8_t>& out, std::uint64_t value) { appendLittleEndian(out, value); }
std::uint32_t get32(const std::uint8_t* at) { return readLittleEndian<std::uint32_t>(at); }
std::uint64_t get64(const std::uint8_t* at) { return readLittleEndian<std::uint64_t>(at); }

// What one buffer yields. The fine chunks of all its coarse chunks lie in one flat list, so a
// single hashChunks call covers them; each fineCount tells how many of the list belong to the next
// coarse chunk.
struct Batch {
  struct Coarse {
    std::uint32_t length = 0;
    std::uint32_t fineCount = 0;
  };
  std::vector<Coarse> coarse;
  std::vector<ChunkRecord> fine;
};

// Division rounded up, since only the last chunk may be shorter than the minimum: 16385 bytes at a
// minimum of 16384 allow two chunks. Zero is handled apart because objectSize - 1 would wrap
// around.
std::uint64_t mostChunks(std::uint64_t objectSize, std::uint32_t minimum) {
  return objectSize == 0 ? 0 : (objectSize - 1) / minimum + 1;
}
// Every fine chunk but the last of its coarse chunk is at least the minimum.
std::uint64_t mostFineChunks(std::uint64_t objectSize) {
  // The second term allows one short fine chunk for each possible coarse chunk: 16385 bytes give
  // at most 33 + 2 = 35.
  return mostChunks(objectSize, fineChunking.minimum) + mostChunks(objectSize, coarseChunking.minimum);
}

std::size_t coarseRecordSize(std::size_t digestBytes) { return coarseRecordFixed + digestBytes; }
std::size_t fineRecordSize(std::size_t digestBytes) { return fineRecordFixed + digestBytes; }

// Takes whole digests in cutting order. Truncated ones would make the result depend on the chunk
// count of the map, and equal coarse chunks of two objects would no longer match.
Digest digestOfFine(std::span<const ChunkRecord> fine) {
  std::vector<std::uint8_t> digests;
  digests.reserve(fine.size() * sizeof(Digest::bytes));
  for (const auto& record : fine) digests.insert(digests.end(), record.digest.bytes.begin(), record.digest.bytes.end());
  return sha256Of(digests);
}

void putChunkingParameters(std::vector<std::uint8_t>& out, const ChunkingParameters& parameters) {
  put32(out, parameters.minimum);
  put32(out, parameters.average);
  put32(out, parameters.maximum);
}

// The caller must have checked that the source holds this many bytes, and bytes may not exceed the
// size of a digest.
Digest digestAt(const std::uint8_t* at, std::size_t bytes) {
  Digest digest;
  std::memcpy(digest.bytes.data(), at, bytes);
  return digest;
}

}  // namespace

std::size_t digestBytesFor(std::uint64_t chunkCount) {
  const auto bits = static_cast<std::size_t>(std::bit_width(chunkCount));
  // Twice the bit width of the count plus 24 bits, rounded up to whole bytes: 1000 chunks have
  // width 10, so 44 bits become 6 bytes. An empty level would get 3 and is raised to 4.
  return std::clamp<std::size_t>((2 * bits + 24 + 7) / 8, 4, 32);
}

Digest truncatedTo(const Digest& digest, std::size_t bytes) {
  Digest cut;
  std::memcpy(cut.bytes.data(), digest.bytes.data(), bytes);
  return cut;
}

std::uint64_t TwoLevelMap::headLength() const {
  return twoLevelHeaderSize + coarseRecordSize(coarseDigestBytes()) * coarse.size();
}
// Works from fineCount, not from the fine list, so it also holds when only the coarse part was
// read. With 3 coarse and 100 fine chunks the head is 92 + 3 * 9 = 119 bytes and a fine record 7,
// so a chunk with fineFirst 40 has its records at 399.
std::uint64_t TwoLevelMap::fineRecordsAt(const CoarseChunk& chunk) const {
  return headLength() + fineRecordSize(fineDigestBytes()) * chunk.fineFirst;
}
std::uint64_t TwoLevelMap::fineRecordsLength(const CoarseChunk& chunk) const {
  return fineRecordSize(fineDigestBytes()) * chunk.fineCount;
}

Result<void> cutTwoLevels(ByteReader& source, const std::function<void(const CutCoarse&)>& each) {
  const std::size_t threads = hashingThreads();
  std::uint64_t offset = 0;
  auto cut = [](std::span<const std::uint8_t> bytes, bool ended, Batch& batch) {
    std::size_t begin = 0;
    // Until the source has ended, a chunk is cut only with a full maximum of bytes in view.
    // Otherwise the end of the buffer could decide a cut, and the same content would give
    // different chunks. The returned position tells how far cutting came.
    while (begin < bytes.size() && (ended || bytes.size() - begin >= coarseChunking.maximum)) {
      const std::size_t length = cutLength(bytes.subspan(begin), coarseRule);
      Batch::Coarse coarse{static_cast<std::uint32_t>(length), 0};
      for (std::size_t at = 0; at < length; ++coarse.fineCount) {
        // The view stops at the end of the coarse chunk, so its fine cuts depend on its own bytes
        // alone and stay the same when content before it shifts.
        const std::size_t fine = cutLength(bytes.subspan(begin + at, length - at), fineRule);
        batch.fine.push_back({static_cast<std::uint32_t>(fine), {}});
        at += fine;
      }
      batch.coarse.push_back(coarse);
      begin += length;
    }
    return begin;
  };
  auto hash = [threads](Batch& batch, const std::uint8_t* bytes) { hashChunks(batch.fine, bytes, threads); };
  // Runs after hashing, since digestOfFine needs the digests filled in. The offset lives outside
  // the batch and runs on over the whole source, so batches must arrive in order.
  auto collect = [&](Batch& batch) {
    std::span<const ChunkRecord> fine(batch.fine);
    for (const auto& coarse : batch.coarse) {
      const auto its = fine.first(coarse.fineCount);
      // The fine span points into the batch; a receiver that needs the records after its call must
      // copy them, as twoLevelMapOf does.
      each(CutCoarse{offset, coarse.length, digestOfFine(its), its});
      fine = fine.subspan(coarse.fineCount);
      offset += coarse.length;
    }
  };
  return readInBatches<Batch>(source, bufferSize, cut, hash, collect);
}

Result<TwoLevelMap> twoLevelMapOf(ByteReader& source, std::uint64_t objectSize, const Digest& objectDigest) {
  TwoLevelMap map{.objectSize = objectSize, .objectDigest = objectDigest, .coarse = {}, .fineCount = 0, .fine = {}};
  std::uint64_t total = 0;
  auto cut = cutTwoLevels(source, [&](const CutCoarse& coarse) {
    // map.fine.size() is read before this chunk's fine records are appended, which makes it the
    // index of the first of them.
    map.coarse.push_back({coarse.length, static_cast<std::uint32_t>(coarse.fine.size()), map.fine.size(), coarse.digest});
    for (const auto& fine : coarse.fine) map.fine.push_back({fine.length, fine.digest});
    total += coarse.length;
  });
  if (!cut) return fail(cut.error());
  if (total != objectSize) return fail("the object changed while its chunk map was made");
  map.fineCount = map.fine.size();
  // Both widths depend on the final counts, so they are taken after the cutting and after
  // fineCount is set.
  const std::size_t coarseBytes = map.coarseDigestBytes(), fineBytes = map.fineDigestBytes();
  for (auto& coarse : map.coarse) coarse.digest = truncatedTo(coarse.digest, coarseBytes);
  for (auto& fine : map.fine) fine.digest = truncatedTo(fine.digest, fineBytes);
  return map;
}

std::uint32_t chunkMapVersion(std::span<const std::uint8_t> bytes) {
  // Twelve bytes are the magic and the version. A version field of 0 is thereby also taken as no
  // map.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), magic, sizeof magic) != 0) return 0;
  return get32(bytes.data() + 8);
}

// Record widths grow with the counts, so the highest counts give the largest size. For 128 KiB: 8
// coarse records of 9 bytes, 264 fine ones of 8 and the header make 2276.
std::uint64_t twoLevelMapSizeLimit(std::uint64_t objectSize) {
  const std::uint64_t coarse = mostChunks(objectSize, coarseChunking.minimum), fine = mostFineChunks(objectSize);
  return twoLevelHeaderSize + coarseRecordSize(digestBytesFor(coarse)) * coarse +
         fineRecordSize(digestBytesFor(fine)) * fine;
}

// Needs a map with all its fine chunks and fineCount equal to their number: the header takes its
// count from the list, the digest width comes from fineCount.
std::vector<std::uint8_t> encodeTwoLevelMap(const TwoLevelMap& map) {
  std::vector<std::uint8_t> out(std::begin(magic), std::end(magic));
  const std::size_t coarseBytes = map.coarseDigestBytes(), fineBytes = map.fineDigestBytes();
  out.reserve(map.headLength() + fineRecordSize(fineBytes) * map.fine.size());
  put32(out, formatVersion);
  putChunkingParameters(out, coarseChunking);
  putChunkingParameters(out, fineChunking);
  // One seed is written for both levels; the decoder reads this field into both parameter sets.
  put64(out, coarseChunking.gearSeed);
  put64(out, map.objectSize);
  out.insert(out.end(), map.objectDigest.bytes.begin(), map.objectDigest.bytes.end());
  put32(out, static_cast<std::uint32_t>(map.coarse.size()));
  put32(out, static_cast<std::uint32_t>(map.fine.size()));
  for (const auto& coarse : map.coarse) {
    putLittle(out, coarse.length, 3);
    putLittle(out, coarse.fineCount, 2);
    out.insert(out.end(), coarse.digest.bytes.begin(), coarse.digest.bytes.begin() + static_cast<std::ptrdiff_t>(coarseBytes));
  }
  for (const auto& fine : map.fine) {
    putLittle(out, fine.length, 2);
    out.insert(out.end(), fine.digest.bytes.begin(), fine.digest.bytes.begin() + static_cast<std::ptrdiff_t>(fineBytes));
  }
  return out;
}

Result<TwoLevelMap> decodeTwoLevelMap(std::span<const std::uint8_t> bytes, std::uint64_t objectSize,
                                      const Digest& objectDigest) {
  if (bytes.size() < twoLevelHeaderSize || chunkMapVersion(bytes) == 0) return fail("not a chunk map");
  // Checked before any other field, since the offsets below hold for this version only.
  if (chunkMapVersion(bytes) != formatVersion) return fail("chunk map of another format version");
  const std::uint8_t* at = bytes.data();
  const ChunkingParameters coarseParameters{get32(at + 12), get32(at + 16), get32(at + 20), get64(at + 36)};
  const ChunkingParameters fineParameters{get32(at + 24), get32(at + 28), get32(at + 32), get64(at + 36)};
  if (coarseParameters != coarseChunking || fineParameters != fineChunking) {
    return fail("chunk map of other chunking parameters");
  }
  TwoLevelMap map{.objectSize = get64(at + 44), .objectDigest = digestAt(at + 52, sizeof(Digest::bytes)), .coarse = {}, .fineCount = 0, .fine = {}};
  if (map.objectSize != objectSize || map.objectDigest != objectDigest) return fail("chunk map of another object");
  const std::uint64_t count = get32(at + 84);
  map.fineCount = get32(at + 88);
  // These limits come before the reserve calls, so a damaged count cannot ask for more memory than
  // the object's size warrants. Each coarse chunk has at least one fine chunk, hence the last
  // comparison.
  if (count > mostChunks(objectSize, coarseChunking.minimum) || map.fineCount > mostFineChunks(objectSize) ||
      map.fineCount < count) {
    return fail("chunk map with more chunks than its object allows");
  }
  const std::size_t coarseBytes = digestBytesFor(count), coarseSize = coarseRecordSize(coarseBytes);
  const std::uint64_t head = twoLevelHeaderSize + coarseSize * count;
  const std::uint64_t whole = head + fineRecordSize(digestBytesFor(map.fineCount)) * map.fineCount;
  if (bytes.size() < head) return fail("chunk map cut short");
  map.coarse.reserve(static_cast<std::size_t>(count));
  std::uint64_t total = 0, fine = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* record = at + twoLevelHeaderSize + coarseSize * i;
    // The running sum of the fine counts so far becomes fineFirst, which is not stored in the
    // file.
    const CoarseChunk chunk{static_cast<std::uint32_t>(getLittle(record, 3)),
                            static_cast<std::uint32_t>(getLittle(record + 3, 2)), fine,
                            digestAt(record + coarseRecordFixed, coarseBytes)};
    const bool last = i + 1 == count;
    if (chunk.length == 0 || chunk.length > coarseChunking.maximum || (!last && chunk.length < coarseChunking.minimum)) {
      return fail("chunk map with a chunk length outside the parameters");
    }
    // A chunk of 16384 bytes allows at most 32 fine chunks, one of 16385 allows 33.
    if (chunk.fineCount == 0 || chunk.fineCount > mostChunks(chunk.length, fineChunking.minimum)) {
      return fail("chunk map with a fine count its chunk does not allow");
    }
    total += chunk.length;
    fine += chunk.fineCount;
    map.coarse.push_back(chunk);
  }
  if (total != objectSize) return fail("chunk map whose lengths do not add up to its object");
  // This equality keeps the records of every coarse chunk within the declared fine count, on which
  // the slices taken below rely.
  if (fine != map.fineCount) return fail("chunk map whose fine counts do not add up");
  if (bytes.size() == head) return map;
  if (bytes.size() != whole) return fail("chunk map of the wrong length");
  map.fine.reserve(static_cast<std::size_t>(map.fineCount));
  for (const auto& chunk : map.coarse) {
    const auto at = static_cast<std::size_t>(map.fineRecordsAt(chunk));
    auto records = decodeFineRecords(map, chunk, bytes.subspan(at, static_cast<std::size_t>(map.fineRecordsLength(chunk))));
    if (!records) return fail(records.error());
    map.fine.insert(map.fine.end(), records->begin(), records->end());
  }
  return map;
}

// Uses only the fine count of the map, for the digest width, so it can also read a slice obtained
// apart from the rest.
Result<std::vector<FineChunk>> decodeFineRecords(const TwoLevelMap& map, const CoarseChunk& chunk,
                                                 std::span<const std::uint8_t> bytes) {
  const std::size_t digestBytes = map.fineDigestBytes(), size = fineRecordSize(digestBytes);
  if (bytes.size() != size * chunk.fineCount) return fail("fine records of the wrong length");
  std::vector<FineChunk> fine;
  fine.reserve(chunk.fineCount);
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < chunk.fineCount; ++i) {
    const std::uint8_t* record = bytes.data() + size * i;
    const FineChunk one{static_cast<std::uint32_t>(getLittle(record, 2)), digestAt(record + fineRecordFixed, digestBytes)};
    const bool last = i + 1 == chunk.fineCount;
    // Two bytes can hold up to 65535, so the maximum needs its own test. In a chunk of 20000
    // bytes, lengths 8192, 8192 and 3616 pass; only the last may be under 512.
    if (one.length == 0 || one.length > fineChunking.maximum || (!last && one.length < fineChunking.minimum)) {
      return fail("chunk map with a fine length outside the parameters");
    }
    total += one.length;
    fine.push_back(one);
  }
  if (total != chunk.length) return fail("chunk map whose fine lengths do not add up to their chunk");
  return fine;
}

}  // namespace halvek::base
