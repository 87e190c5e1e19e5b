// Fixed-width unsigned numbers stored least significant byte first, as the
// chunk maps, ZIP archives and PE images keep them. The caller has checked
// that the bytes are there.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvek::base {

template <std::unsigned_integral T>
T readLittleEndian(const std::uint8_t* at) {
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>(value << 8 | at[i]);
  return value;
}

template <std::unsigned_integral T>
void appendLittleEndian(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace halvek::base
