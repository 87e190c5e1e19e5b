// Pure Ed25519 (RFC 8032: no context, no pre-hashing) over libgcrypt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace halvek::release {

// The first rule of ed25519KeyUsable that a key breaks.
enum class KeyFault {
  length,           // not 32 bytes
  yNotReduced,      // y is not below p = 2^255 - 19: not the canonical encoding
  negativeZero,     // the sign bit set on x = 0: not the canonical encoding
  notOnCurve,       // no point of the curve has this y
  smallOrder,       // a point whose order divides 8
  shortCoordinate,  // a coordinate below 2^192, which libgcrypt cannot compute with
};
std::optional<KeyFault> ed25519KeyFault(std::span<const std::uint8_t> key);

// Whether the key can verify anything: 32 bytes that canonically encode a
// point of the curve not of small order, and one libgcrypt computes with.
bool ed25519KeyUsable(std::span<const std::uint8_t> key);

// Whether the signature is the key's over exactly these bytes, by RFC 8032's
// strict rules: R a canonical point, S below the group order. An unusable key,
// a signature other than 64 bytes or a key other than 32 is simply not valid.
bool ed25519Valid(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                  std::span<const std::uint8_t> key);

}  // namespace halvek::release
