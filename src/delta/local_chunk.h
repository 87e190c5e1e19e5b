// Where a chunk of the wanted object lies in one of the local files, found by
// its digest, and the bounded reading of a small answer (a map or its part).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/digest.h"
#include "platform/https.h"

namespace halvek::delta {

// Digests are uniform: their first bytes are as good a hash as any.
struct DigestHash {
  std::size_t operator()(const base::Digest& digest) const noexcept {
    std::size_t hash = 0;
    std::memcpy(&hash, digest.bytes.data(), sizeof hash);
    return hash;
  }
};

struct LocalChunk {
  std::size_t source = 0;  // which local file
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

// The body's bytes as they came, or nothing when they are more than limit
// (as declared or as they arrive) or the body breaks off.
inline std::optional<std::vector<std::uint8_t>> readBounded(platform::HttpBody& body,
                                                            std::optional<std::uint64_t> declared,
                                                            std::uint64_t limit) {
  if (declared && *declared > limit) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = body.read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return bytes;
    if (bytes.size() + *n > limit) return std::nullopt;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

}  // namespace halvek::delta
