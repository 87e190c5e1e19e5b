// The system's cryptographically secure random source.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace halvek::platform {

// Fills all of bytes, or fails without a partial result being usable.
Result<void> secureRandom(std::span<std::uint8_t> bytes);

}  // namespace halvek::platform
