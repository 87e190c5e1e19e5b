#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace halvek::status {

// Anything the probe can talk over: a TCP connection, or a script in a test.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte; 0 means the end of the stream.
  virtual Result<std::size_t> readSome(std::span<std::uint8_t> buffer) = 0;
  virtual Result<void> writeAll(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace halvek::status
