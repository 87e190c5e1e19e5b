// What both chunk map formats share: the FastCDC cut rule for a given set of
// lengths, the hashing of neighbouring chunks on a few threads, and the
// reading of a source through two buffers, one cut while the chunks of the
// other are hashed.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/result.h"

namespace halvek::base {

struct ChunkRecord;

// A cut rule: no cut before the minimum, the average's bits and one more up
// to the average, one fewer after it (normalization level 1), taken from the
// top of the hash (those depend on the last 64 bytes), a forced cut at the
// maximum. A stronger normalization keeps the lengths closer to the average,
// but after a change the cuts find those of the old content again later.
struct CutRule {
  std::uint32_t minimum = 0;
  std::uint32_t average = 0;
  std::uint32_t maximum = 0;
  std::uint64_t hardMask = 0;
  std::uint64_t easyMask = 0;
};

constexpr CutRule cutRuleOf(std::uint32_t minimum, std::uint32_t average, std::uint32_t maximum) {
  const int averageBits = std::countr_zero(average);
  return {minimum, average, maximum, ~0ull << (64 - (averageBits + 1)), ~0ull << (64 - (averageBits - 1))};
}

// The length of the chunk that begins at the start of data, which holds at
// least the rule's maximum or everything that is left. One Gear table (of
// the maps' fixed seed) serves every rule.
std::size_t cutLength(std::span<const std::uint8_t> data, const CutRule& rule);

// The digests of chunks that lie one after another from bytes on, shared out
// over this many threads (this one among them) in runs of neighbours.
void hashChunks(std::span<ChunkRecord> records, const std::uint8_t* bytes, std::size_t threads);

// How many threads hash: up to four, at least two.
inline std::size_t hashingThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// Reads all of the source through two buffers of bufferSize. cut(bytes,
// ended, batch) cuts whole chunks from the start of bytes into batch and says
// how many bytes they take; it leaves a tail shorter than the longest chunk
// unless ended. hash(batch, bytes) runs on a helper thread while the next
// buffer is read, collect(batch) here after it, in order.
template <class Batch, class Cut, class Hash, class Collect>
Result<void> readInBatches(ByteReader& source, std::size_t bufferSize, Cut cut, Hash hash, Collect collect) {
  std::array<std::vector<std::uint8_t>, 2> buffers{std::vector<std::uint8_t>(bufferSize),
                                                   std::vector<std::uint8_t>(bufferSize)};
  Batch hashed;                // the batch being hashed
  std::future<void> hashing;   // last: waited for before the buffers go, on every way out
  auto finish = [&] {
    if (!hashing.valid()) return;
    hashing.get();
    collect(hashed);
    hashed = Batch{};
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
    Batch batch;
    const std::size_t begin = cut(std::span<const std::uint8_t>(buffer.data(), end), ended, batch);
    finish();  // the other buffer is free from here on
    std::vector<std::uint8_t>& next = buffers[1 - current];
    std::memcpy(next.data(), buffer.data() + begin, end - begin);
    end -= begin;
    hashed = std::move(batch);
    try {
      hashing = std::async(std::launch::async, [&hash, &hashed, bytes = buffer.data()] { hash(hashed, bytes); });
    } catch (const std::system_error&) {
      hash(hashed, buffer.data());  // no thread to be had: here, before the next read
      collect(hashed);
      hashed = Batch{};
    }
    current = 1 - current;
    if (ended && end == 0) {
      finish();
      return {};
    }
  }
}

}  // namespace halvek::base
