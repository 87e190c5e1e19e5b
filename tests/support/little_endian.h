// Little-endian integers appended to a byte string, for the fixtures that
// write file formats by hand (ZIP archives, PE images).
#pragma once

#include <cstdint>
#include <string>

namespace halvek::testing {

inline void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

inline void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

inline void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace halvek::testing
