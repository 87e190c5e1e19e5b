#include "base/chunk_map.h"

#include "base/little_endian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>

namespace halvek::base {
namespace {

constexpr std::uint32_t formatVersion = 1;
constexpr char magic[8] = {'H', 'V', 'K', 'C', 'H', 'U', 'N', 'K'};

// SplitMix64: a table anyone can make again from its seed.
constexpr std::array<std::uint64_t, 256> gearTable(std::uint64_t seed) {
  std::array<std::uint64_t, 256> table{};
  for (auto& value : table) {
    seed += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    value = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> gear = gearTable(chunking.gearSeed);
constexpr CutRule rule = cutRuleOf(chunking.minimum, chunking.average, chunking.maximum);
static_assert(std::has_single_bit(chunking.average));

// Many chunks a refill, so that their hashing can be shared out.
constexpr std::size_t bufferSize = 16 * chunking.maximum;

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) { appendLittleEndian(out, value); }
void put64(std::vector<std::uint8_t>& out, std::uint64_t value) { appendLittleEndian(out, value); }
std::uint32_t get32(const std::uint8_t* at) { return readLittleEndian<std::uint32_t>(at); }
std::uint64_t get64(const std::uint8_t* at) { return readLittleEndian<std::uint64_t>(at); }
Digest getDigest(const std::uint8_t* at) {
  Digest digest;
  std::memcpy(digest.bytes.data(), at, digest.bytes.size());
  return digest;
}

std::uint64_t maximumChunkCount(std::uint64_t objectSize) {
  // Every chunk but the last is at least the minimum long.
  return objectSize == 0 ? 0 : (objectSize - 1) / chunking.minimum + 1;
}

}  // namespace

std::size_t cutLength(std::span<const std::uint8_t> data, const CutRule& cut) {
  const std::size_t size = data.size();
  if (size <= cut.minimum) return size;
  const std::size_t limit = std::min<std::size_t>(size, cut.maximum);
  const std::size_t normal = std::min<std::size_t>(limit, cut.average);
  const std::uint8_t* bytes = data.data();
  std::uint64_t hash = 0;
  std::size_t i = cut.minimum;
  for (; i < normal; ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    if ((hash & cut.hardMask) == 0) return i + 1;
  }
  for (; i < limit; ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    if ((hash & cut.easyMask) == 0) return i + 1;
  }
  return limit;
}

void hashChunks(std::span<ChunkRecord> records, const std::uint8_t* bytes, std::size_t threads) {
  std::vector<const std::uint8_t*> starts;
  starts.reserve(records.size());
  for (const auto& record : records) {
    starts.push_back(bytes);
    bytes += record.length;
  }
  auto hash = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) records[i].digest = sha256Of(std::span(starts[i], records[i].length));
  };
  const std::size_t parts = std::min(threads, records.size());
  std::vector<std::thread> helpers;
  std::size_t done = 0;  // the runs before it are the helpers'
  for (std::size_t part = 1; part < parts; ++part) {
    const std::size_t from = records.size() * (part - 1) / parts, to = records.size() * part / parts;
    try {
      helpers.emplace_back([&hash, from, to] { hash(from, to); });
      done = to;
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the rest here
    }
  }
  hash(done, records.size());
  for (auto& helper : helpers) helper.join();
}

std::size_t chunkLength(std::span<const std::uint8_t> data) { return cutLength(data, rule); }

Result<std::vector<ChunkRecord>> chunkRecords(ByteReader& source) {
  const std::size_t threads = hashingThreads();
  std::vector<ChunkRecord> records;
  auto cut = [](std::span<const std::uint8_t> bytes, bool ended, std::vector<ChunkRecord>& batch) {
    std::size_t begin = 0;
    while (begin < bytes.size() && (ended || bytes.size() - begin >= chunking.maximum)) {
      const std::size_t length = chunkLength(bytes.subspan(begin));
      batch.push_back({static_cast<std::uint32_t>(length), {}});
      begin += length;
    }
    return begin;
  };
  auto hash = [threads](std::vector<ChunkRecord>& batch, const std::uint8_t* bytes) {
    hashChunks(batch, bytes, threads);
  };
  auto collect = [&records](std::vector<ChunkRecord>& batch) {
    records.insert(records.end(), batch.begin(), batch.end());
  };
  auto read = readInBatches<std::vector<ChunkRecord>>(source, bufferSize, cut, hash, collect);
  if (!read) return fail(read.error());
  return records;
}

std::uint64_t chunkMapSizeLimit(std::uint64_t objectSize) {
  return chunkMapHeaderSize + chunkRecordSize * maximumChunkCount(objectSize);
}

std::vector<std::uint8_t> encodeChunkMap(const ChunkMap& map) {
  std::vector<std::uint8_t> out(std::begin(magic), std::end(magic));
  out.reserve(chunkMapHeaderSize + chunkRecordSize * map.chunks.size());
  put32(out, formatVersion);
  put32(out, chunking.minimum);
  put32(out, chunking.average);
  put32(out, chunking.maximum);
  put64(out, chunking.gearSeed);
  put64(out, map.objectSize);
  out.insert(out.end(), map.objectDigest.bytes.begin(), map.objectDigest.bytes.end());
  put32(out, static_cast<std::uint32_t>(map.chunks.size()));
  for (const auto& chunk : map.chunks) {
    put32(out, chunk.length);
    out.insert(out.end(), chunk.digest.bytes.begin(), chunk.digest.bytes.end());
  }
  return out;
}

std::optional<ChunkMapHeader> readChunkMapHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < chunkMapHeaderSize) return std::nullopt;
  const std::uint8_t* at = bytes.data();
  return ChunkMapHeader{
      .magicMatches = std::memcmp(at, magic, sizeof magic) == 0,
      .formatVersion = get32(at + 8),
      .parameters = {get32(at + 12), get32(at + 16), get32(at + 20), get64(at + 24)},
      .objectSize = get64(at + 32),
      .objectDigest = getDigest(at + 40),
      .chunkCount = get32(at + 72),
  };
}

Result<ChunkMap> decodeChunkMap(std::span<const std::uint8_t> bytes, std::uint64_t objectSize,
                                const Digest& objectDigest) {
  const auto header = readChunkMapHeader(bytes);
  if (!header || !header->magicMatches) return fail("not a chunk map");
  const std::uint8_t* at = bytes.data();
  if (header->formatVersion != formatVersion) return fail("chunk map of another format version");
  if (header->parameters != chunking) return fail("chunk map of other chunking parameters");
  ChunkMap map{.objectSize = header->objectSize, .objectDigest = header->objectDigest, .chunks = {}};
  if (map.objectSize != objectSize || map.objectDigest != objectDigest) return fail("chunk map of another object");
  const std::uint64_t count = header->chunkCount;
  if (count > maximumChunkCount(objectSize)) return fail("chunk map with more chunks than its object allows");
  if (bytes.size() != chunkMapHeaderSize + chunkRecordSize * count) return fail("chunk map of the wrong length");
  map.chunks.reserve(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* record = at + chunkMapHeaderSize + chunkRecordSize * i;
    const ChunkRecord chunk{get32(record), getDigest(record + 4)};
    const bool last = i + 1 == count;
    if (chunk.length == 0 || chunk.length > chunking.maximum || (!last && chunk.length < chunking.minimum)) {
      return fail("chunk map with a chunk length outside the parameters");
    }
    total += chunk.length;
    map.chunks.push_back(chunk);
  }
  if (total != objectSize) return fail("chunk map whose lengths do not add up to its object");
  return map;
}

}  // namespace halvek::base
