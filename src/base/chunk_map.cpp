#include "base/chunk_map.h"

#include "base/little_endian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <future>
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
// The average's bits, one more before it and one fewer after it (normalization
// level 1), taken from the top of the hash: those depend on the last 64 bytes.
// A stronger normalization would keep the lengths closer to the average, but
// after a change the cuts find those of the old content again later, and
// every chunk until then is fetched.
constexpr int averageBits = std::countr_zero(chunking.average);
constexpr std::uint64_t hardMask = ~0ull << (64 - (averageBits + 1));
constexpr std::uint64_t easyMask = ~0ull << (64 - (averageBits - 1));
static_assert(std::has_single_bit(chunking.average));

// Many chunks a refill, so that their hashing can be shared out.
constexpr std::size_t bufferSize = 16 * chunking.maximum;

// The digests of chunks that lie one after another from bytes on, shared out
// over this many threads (this one among them) in runs of neighbours.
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

std::size_t chunkLength(std::span<const std::uint8_t> data) {
  const std::size_t size = data.size();
  if (size <= chunking.minimum) return size;
  const std::size_t limit = std::min<std::size_t>(size, chunking.maximum);
  const std::size_t normal = std::min<std::size_t>(limit, chunking.average);
  const std::uint8_t* bytes = data.data();
  std::uint64_t hash = 0;
  std::size_t i = chunking.minimum;
  for (; i < normal; ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    if ((hash & hardMask) == 0) return i + 1;
  }
  for (; i < limit; ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    if ((hash & easyMask) == 0) return i + 1;
  }
  return limit;
}

Result<std::vector<ChunkRecord>> chunkRecords(ByteReader& source) {
  // Two buffers: one is read and cut here while the chunks of the other are
  // hashed, which is most of the cost, on up to four threads.
  const std::size_t threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::array<std::vector<std::uint8_t>, 2> buffers{std::vector<std::uint8_t>(bufferSize),
                                                   std::vector<std::uint8_t>(bufferSize)};
  std::vector<ChunkRecord> records;
  std::vector<ChunkRecord> hashed;  // the batch being hashed
  std::future<void> hashing;        // last: waited for before the buffers go, on every way out
  auto collect = [&] {
    if (!hashing.valid()) return;
    hashing.get();
    records.insert(records.end(), hashed.begin(), hashed.end());
    hashed.clear();
  };
  std::size_t current = 0, end = 0;  // end: what buffers[current] holds, a carried tail first
  bool ended = false;
  for (;;) {
    std::vector<std::uint8_t>& buffer = buffers[current];
    while (!ended && end < buffer.size()) {
      auto n = source.read(std::span(buffer.data() + end, buffer.size() - end));
      if (!n) return fail(n.error());
      if (*n == 0) ended = true;
      end += *n;
    }
    std::vector<ChunkRecord> batch;
    std::size_t begin = 0;
    while (begin < end && (ended || end - begin >= chunking.maximum)) {
      const std::size_t length = chunkLength(std::span(buffer.data() + begin, end - begin));
      batch.push_back({static_cast<std::uint32_t>(length), {}});
      begin += length;
    }
    collect();  // the other buffer is free from here on
    std::vector<std::uint8_t>& next = buffers[1 - current];
    std::memcpy(next.data(), buffer.data() + begin, end - begin);
    end -= begin;
    hashed = std::move(batch);
    try {
      hashing = std::async(std::launch::async, hashChunks, std::span(hashed), buffer.data(), threads);
    } catch (const std::system_error&) {
      hashChunks(hashed, buffer.data(), threads);  // no thread to be had: here, before the next read
      records.insert(records.end(), hashed.begin(), hashed.end());
      hashed.clear();
    }
    current = 1 - current;
    if (ended && end == 0) {
      collect();
      return records;
    }
  }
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
