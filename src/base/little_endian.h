// Little-endian integers in the maps' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/digest.h"

namespace halvek::base {

inline void putLittle(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t value) { putLittle(out, value, 4); }
inline void put64(std::vector<std::uint8_t>& out, std::uint64_t value) { putLittle(out, value, 8); }

inline std::uint64_t getLittle(const std::uint8_t* at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = value << 8 | at[i];
  return value;
}
inline std::uint32_t get32(const std::uint8_t* at) { return static_cast<std::uint32_t>(getLittle(at, 4)); }
inline std::uint64_t get64(const std::uint8_t* at) { return getLittle(at, 8); }

inline Digest getDigest(const std::uint8_t* at) {
  Digest digest;
  std::memcpy(digest.bytes.data(), at, digest.bytes.size());
  return digest;
}

}  // namespace halvek::base
