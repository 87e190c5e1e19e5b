/*
 * Decides whether an Ed25519 key is usable and whether a signature over a message is valid,
 * leaving the final verification to libgcrypt. ed25519Valid first checks the signature's length,
 * the key through ed25519KeyFault, and both signature halves; only then does it build the
 * S-expressions for gcry_pk_verify. Each failure there, a failed build included, gives the same
 * false, while ed25519KeyFault tells the reasons apart.
 */
#include "release/signature.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>

#include "base/digest.h"
#include "release/ed25519_encoding.h"

namespace halvek::release {
namespace {

// Owns one S-expression, so that each early return releases what was built; releasing null is
// harmless. A copy would release it twice, and a second build through out() would leak the first.
class Expression {
 public:
  Expression() = default;
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;
  ~Expression() { gcry_sexp_release(value_); }
  gcry_sexp_t* out() { return &value_; }
  gcry_sexp_t get() const { return value_; }

 private:
  gcry_sexp_t value_ = nullptr;
};

constexpr std::size_t keySize = 32;
constexpr std::size_t signatureSize = 64;

}  // namespace

std::optional<KeyFault> ed25519KeyFault(std::span<const std::uint8_t> key) {
  // Must come first: first<keySize>() is undefined on a shorter span.
  if (key.size() != keySize) return KeyFault::length;
  const ed25519::Encoding encoding = key.first<keySize>();
  const auto point = ed25519::decodePoint(encoding);
  if (!point) {
    if (!ed25519::yBelowFieldPrime(encoding)) return KeyFault::yNotReduced;
    // Without its sign bit the same y decodes only when x is 0.
    std::array<std::uint8_t, keySize> unsigned_{};
    std::copy(encoding.begin(), encoding.end(), unsigned_.begin());
    // The last byte's top bit is the sign of x. For y = 1 with the sign set, 0x80 becomes 0x00 and
    // the point decodes, giving negativeZero.
    unsigned_[keySize - 1] &= 0x7f;
    const bool signed_ = unsigned_[keySize - 1] != encoding[keySize - 1];
    return signed_ && ed25519::decodePoint(unsigned_) ? KeyFault::negativeZero : KeyFault::notOnCurve;
  }
  if (ed25519::smallOrder(encoding)) return KeyFault::smallOrder;
  if (!ed25519::libgcryptComputesWith(*point)) return KeyFault::shortCoordinate;
  return std::nullopt;
}

bool ed25519KeyUsable(std::span<const std::uint8_t> key) { return !ed25519KeyFault(key); }

bool ed25519Valid(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                  std::span<const std::uint8_t> key) {
  if (signature.size() != signatureSize || !ed25519KeyUsable(key)) return false;
  // R must decode but may be of small order, as RFC 8032 verifies; libgcrypt
  // only compares it with the point it computes.
  if (!ed25519::decodePoint(signature.first<32>()) || !ed25519::belowGroupOrder(signature.subspan<32, 32>())) {
    return false;
  }
  base::initialiseGcrypt();
  Expression publicKey, signed_, data;
  if (gcry_sexp_build(publicKey.out(), nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0) {
    return false;
  }
  if (gcry_sexp_build(signed_.out(), nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  // A record is at most 1 MiB, far below what an int counts.
  if (gcry_sexp_build(data.out(), nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  // Zero means verified; a mismatch and an internal error both count as invalid.
  return gcry_pk_verify(signed_.get(), data.get(), publicKey.get()) == 0;
}

}  // namespace halvek::release
