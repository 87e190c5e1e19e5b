// Ed25519's 32-byte encodings read strictly (RFC 8032, 5.1.3 and 5.1.7), for
// the checks in front of libgcrypt: libgcrypt 1.10 takes an S of any size
// modulo the group order, and aborts the process on some keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace halvek::release::ed25519 {

using Encoding = std::span<const std::uint8_t, 32>;
using FieldElement = std::array<std::uint8_t, 32>;  // below p = 2^255 - 19, little-endian

struct Point {
  FieldElement x;
  FieldElement y;
};

// S as a 256-bit little-endian number is below the group order L.
bool belowGroupOrder(Encoding s);

// y, the encoding without its sign bit, is below p: the one form of a y.
bool yBelowFieldPrime(Encoding encoding);

// The point an encoding names: y below p, an x on the curve for it, and no
// sign bit on x = 0. Nothing for any other encoding.
std::optional<Point> decodePoint(Encoding encoding);

// One of the eight points whose order divides 8, canonically encoded (the
// others are refused by decodePoint).
bool smallOrder(Encoding encoding);

// libgcrypt's arithmetic on this curve takes each coordinate of a key as four
// 64-bit words and aborts on one that is shorter (below 2^192): about one
// key in 2^62 has such a coordinate.
bool libgcryptComputesWith(const Point& point);

}  // namespace halvek::release::ed25519
