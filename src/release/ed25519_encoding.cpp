/*
 * Checks the 32-byte encodings of Ed25519 numbers and points, and recovers a point's x from its y.
 * The range checks compare little-endian bytes directly; the recovery runs on libgcrypt's big
 * integers, held by a small owning wrapper that turns the byte order round on the way in and out.
 * A decoded point can then be asked whether libgcrypt can compute with it. Nothing here verifies a
 * signature.
 */
#include "release/ed25519_encoding.h"

#include <gcrypt.h>

#include <algorithm>

#include "base/digest.h"

namespace halvek::release::ed25519 {
namespace {

// L = 2^252 + 27742317777372353535851937790883648493 and p = 2^255 - 19, little-endian.
constexpr FieldElement groupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
constexpr FieldElement fieldPrime = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// The canonical encodings of the points of order 1, 2, 4 and 8: (0, 1),
// (0, -1), (±sqrt(-1), 0) and the four of order 8.
constexpr std::array<FieldElement, 8> smallOrderPoints = {{
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0xfa},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x85},
}};

// a < b, both 256-bit little-endian numbers.
bool lessThan(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) {
  // From the highest byte down, the first difference decides. The test comes before the decrement,
  // so i runs from 31 to 0 without wrapping. Equal numbers give false, so L and p themselves are
  // refused by the callers.
  for (std::size_t i = 32; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// A number of the field, for the square root that recovers x.
class Number {
 public:
  Number() : value_(gcry_mpi_new(256)) {}
  explicit Number(unsigned long small) : value_(gcry_mpi_set_ui(nullptr, small)) {}
  // gcry_mpi_scan makes a new integer and stores it in value_, which is why value_ starts as null
  // and not from gcry_mpi_new.
  explicit Number(const FieldElement& littleEndian) : value_(nullptr) {
    FieldElement bigEndian;
    std::reverse_copy(littleEndian.begin(), littleEndian.end(), bigEndian.begin());
    gcry_mpi_scan(&value_, GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), nullptr);
  }
  // Each Number owns its integer; a copy would release it twice.
  Number(const Number&) = delete;
  Number& operator=(const Number&) = delete;
  ~Number() { gcry_mpi_release(value_); }
  gcry_mpi_t get() const { return value_; }

  // The value must fit 32 bytes, as any number below p does. For 0x0102 the print is 01 02 with
  // written = 2, and out becomes 02 01 followed by zeros; for 0 nothing is printed and out stays
  // all zero.
  FieldElement littleEndian() const {
    FieldElement bigEndian{};
    std::size_t written = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), &written, value_);
    FieldElement out{};
    // The print is as short as the number: its last byte is the lowest.
    for (std::size_t i = 0; i < written; ++i) out[i] = bigEndian[written - 1 - i];
    return out;
  }

 private:
  gcry_mpi_t value_;
};

// Compares plain integers, so both must be reduced modulo p already.
bool equal(const Number& a, const Number& b) { return gcry_mpi_cmp(a.get(), b.get()) == 0; }

}  // namespace

// libgcrypt reduces S itself, so without this check S and S + L would both pass as the same
// signature.
bool belowGroupOrder(Encoding s) { return lessThan(s, groupOrder); }

bool yBelowFieldPrime(Encoding encoding) {
  FieldElement y;
  std::copy(encoding.begin(), encoding.end(), y.begin());
  // The top bit of the last byte holds the sign of x and is no part of y.
  y[31] &= 0x7f;
  return lessThan(y, fieldPrime);
}

// x^2 = (y^2 - 1) / (d y^2 + 1) with d = -121665 / 121666, solved as RFC 8032
// does: a candidate root, times sqrt(-1) when its square is -x^2.
std::optional<Point> decodePoint(Encoding encoding) {
  if (!yBelowFieldPrime(encoding)) return std::nullopt;
  FieldElement yBytes;
  std::copy(encoding.begin(), encoding.end(), yBytes.begin());
  const bool xOdd = (yBytes[31] & 0x80) != 0;
  yBytes[31] &= 0x7f;

  // Must come before the first Number, which already allocates through libgcrypt.
  base::initialiseGcrypt();
  const Number p(fieldPrime), y(yBytes), one(1);
  Number d, inverse, yy, u, v, xx, x, check;
  gcry_mpi_invm(inverse.get(), Number(121666).get(), p.get());
  gcry_mpi_mulm(d.get(), Number(121665).get(), inverse.get(), p.get());
  // d is negative, so its residue is p less the fraction. The fraction is not 0, which keeps d
  // between 1 and p - 1.
  gcry_mpi_sub(d.get(), p.get(), d.get());

  gcry_mpi_mulm(yy.get(), y.get(), y.get(), p.get());
  // p is added first so that taking 1 away cannot go below zero: for y = 0 this gives p - 1.
  gcry_mpi_add(u.get(), yy.get(), p.get());
  gcry_mpi_sub_ui(u.get(), u.get(), 1);
  gcry_mpi_mod(u.get(), u.get(), p.get());
  gcry_mpi_mulm(v.get(), d.get(), yy.get(), p.get());
  gcry_mpi_addm(v.get(), v.get(), one.get(), p.get());
  // d is no square, so d y^2 + 1 is never 0.
  if (gcry_mpi_invm(inverse.get(), v.get(), p.get()) == 0) return std::nullopt;
  gcry_mpi_mulm(xx.get(), u.get(), inverse.get(), p.get());

  // Happens for y = 1 and y = p - 1, where y^2 - 1 is 0.
  if (gcry_mpi_cmp_ui(xx.get(), 0) == 0) {
    if (xOdd) return std::nullopt;  // x = 0 has no negative
    return Point{.x = {}, .y = yBytes};
  }
  // p is 5 modulo 8, so the division is exact. The candidate's square is x^2 times x^2 raised to
  // (p - 1) / 4, a factor that is 1 or -1 whenever x^2 has a root.
  Number exponent;  // (p + 3) / 8
  gcry_mpi_add_ui(exponent.get(), p.get(), 3);
  gcry_mpi_rshift(exponent.get(), exponent.get(), 3);
  gcry_mpi_powm(x.get(), xx.get(), exponent.get(), p.get());
  gcry_mpi_mulm(check.get(), x.get(), x.get(), p.get());
  if (!equal(check, xx)) {
    // 2 is no square modulo this p, so 2^((p - 1) / 2) is -1 and half that exponent gives a root
    // of -1.
    Number rootOfMinusOne;  // 2^((p - 1) / 4)
    gcry_mpi_sub_ui(exponent.get(), p.get(), 1);
    gcry_mpi_rshift(exponent.get(), exponent.get(), 2);
    gcry_mpi_powm(rootOfMinusOne.get(), Number(2).get(), exponent.get(), p.get());
    gcry_mpi_mulm(x.get(), x.get(), rootOfMinusOne.get(), p.get());
    gcry_mpi_mulm(check.get(), x.get(), x.get(), p.get());
    if (!equal(check, xx)) return std::nullopt;  // no square root: no point has this y
  }
  // The two roots are x and p - x. p is odd, so just one of them has the parity the sign bit asks
  // for; x is not 0 here, so p - x stays below p.
  if (gcry_mpi_test_bit(x.get(), 0) != static_cast<int>(xOdd)) gcry_mpi_sub(x.get(), p.get(), x.get());
  return Point{.x = x.littleEndian(), .y = yBytes};
}

bool smallOrder(Encoding encoding) {
  return std::any_of(smallOrderPoints.begin(), smallOrderPoints.end(), [&](const FieldElement& point) {
    return std::equal(point.begin(), point.end(), encoding.begin());
  });
}

bool libgcryptComputesWith(const Point& point) {
  // Bytes 24 to 31 are the highest of the four 64-bit words; all zero there means a coordinate
  // below 2^192.
  auto fullLength = [](const FieldElement& c) {
    return std::any_of(c.begin() + 24, c.end(), [](std::uint8_t byte) { return byte != 0; });
  };
  return fullLength(point.x) && fullLength(point.y);
}

}  // namespace halvek::release::ed25519
