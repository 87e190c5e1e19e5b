// A strict reader of PE image headers: every field bounds-checked against the
// file, nothing read past its end. It yields the machine type of the image.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace halvek::install {

// Random access to the bytes of one file (or of a buffer, in tests and fuzzing).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills the buffer from offset; false when that is not possible.
  virtual bool readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const = 0;
};

inline constexpr std::uint16_t machineAmd64 = 0x8664;
inline constexpr std::uint16_t machineI386 = 0x14C;

// The machine field of the COFF file header, once the DOS header, the PE
// signature, the file header, the symbol and string tables, the optional header,
// the section table and the sections' relocations have all proved readable.
// The error says what was wrong (for tests); callers show their own text.
Result<std::uint16_t> peMachine(const ByteSource& file);

}  // namespace halvek::install
