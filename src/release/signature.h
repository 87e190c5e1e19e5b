// Pure Ed25519 (RFC 8032: no context, no pre-hashing) over libgcrypt.
#pragma once

#include <cstdint>
#include <span>

namespace halvek::release {

// Whether the key can verify anything: 32 bytes that canonically encode a
// point of the curve not of small order, and one libgcrypt computes with.
bool ed25519KeyUsable(std::span<const std::uint8_t> key);

// Whether the signature is the key's over exactly these bytes, by RFC 8032's
// strict rules: R a canonical point, S below the group order. An unusable key,
// a signature other than 64 bytes or a key other than 32 is simply not valid.
bool ed25519Valid(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                  std::span<const std::uint8_t> key);

}  // namespace halvek::release
