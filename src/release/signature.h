// Pure Ed25519 (RFC 8032: no context, no pre-hashing) over libgcrypt.
#pragma once

#include <cstdint>
#include <span>

namespace halvek::release {

// Whether the signature is the key's over exactly these bytes. A key other
// than 32 bytes or a signature other than 64 bytes is simply not valid.
bool ed25519Valid(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                  std::span<const std::uint8_t> key);

}  // namespace halvek::release
