/*
 * Puts libgcrypt's S-expressions behind arrays of fixed size. Each operation builds its
 * expressions from the caller's bytes, hands them to libgcrypt and reads the answer back through
 * tokenData() and point(), which check what came before it is copied. The unique_ptr types release
 * every libgcrypt object on each way out, early errors included. The functions that call libgcrypt
 * for a caller start with base::initialiseGcrypt(), so callers need no set-up of their own.
 */
#include "signing.h"

#include <gcrypt.h>

#include <memory>

#include "base/digest.h"
#include "release/signature.h"

namespace halvek::publish {
namespace {

// libgcrypt's handles are pointers to opaque structs, so a unique_ptr with the matching release
// function can own them. Each handle is wrapped as soon as the call that made it has succeeded.
struct SexpFree {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;

struct ContextFree {
  void operator()(gcry_ctx_t context) const { gcry_ctx_release(context); }
};
using Context = std::unique_ptr<gcry_context, ContextFree>;

struct MpiFree {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;

Error gcryptError(std::string_view what, gcry_error_t error) {
  return Error{std::string(what) + ": " + gcry_strerror(error)};
}

// The raw bytes of the first data element of a token's list, e.g. (q #...#).
Result<std::string> tokenData(gcry_sexp_t sexp, const char* token) {
  // The list found is a new object to be released, not a part of the one searched.
  Sexp list(gcry_sexp_find_token(sexp, token, 0));
  if (!list) return fail(std::string("libgcrypt gave no \"") + token + "\"");
  std::size_t length = 0;
  // Element 0 is the token's name, element 1 its data. The pointer leads into the list, so the
  // bytes are copied out before the list is released.
  const char* data = gcry_sexp_nth_data(list.get(), 1, &length);
  if (data == nullptr) return fail(std::string("libgcrypt gave an empty \"") + token + "\"");
  return std::string(data, length);
}

// An EdDSA point as libgcrypt writes it: 32 bytes, or the same with the 0x40
// prefix that marks its native encoding.
Result<PublicKey> point(std::string_view bytes) {
  // Both length and first byte are asked: a plain key of 32 bytes may itself begin with 0x40 and
  // must stay whole.
  if (bytes.size() == 33 && static_cast<unsigned char>(bytes[0]) == 0x40) bytes.remove_prefix(1);
  if (bytes.size() != 32) return fail("libgcrypt gave a public key of " + std::to_string(bytes.size()) + " bytes");
  PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// The key expression holds only the seed, as d; libgcrypt works out the public point where it
// needs it. "%b" takes an int length and then a pointer, hence the cast.
Result<Sexp> privateKey(const Seed& seed) {
  gcry_sexp_t key = nullptr;
  gcry_error_t error = gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519)(flags eddsa)(d %b)))",
                                       static_cast<int>(seed.size()), seed.data());
  if (error) return fail(gcryptError("the private key", error));
  return Sexp(key);
}

// The value of one digit of either case, 'b' giving 98 - 97 + 10 = 11, or -1 for any other
// character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string lowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // High half first: 0x3f becomes "3f".
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

Result<KeyPair> generateKey() {
  base::initialiseGcrypt();
  gcry_sexp_t parameters = nullptr;
  // Length 0 lets libgcrypt measure the constant text itself, and the 1 has it accept this
  // readable form as well as the canonical one.
  if (gcry_error_t error = gcry_sexp_new(&parameters, "(genkey (ecc (curve Ed25519)(flags eddsa)))", 0, 1)) {
    return fail(gcryptError("the key parameters", error));
  }
  Sexp heldParameters(parameters);
  gcry_sexp_t made = nullptr;
  if (gcry_error_t error = gcry_pk_genkey(&made, parameters)) return fail(gcryptError("making the key", error));
  Sexp pair(made);
  // The answer holds a public and a private part. Both d and q are read from the private one, so
  // the two halves of the pair come from the same list.
  Sexp secret(gcry_sexp_find_token(pair.get(), "private-key", 0));
  if (!secret) return fail("libgcrypt gave no private key");
  auto d = tokenData(secret.get(), "d");
  if (!d) return fail(d.error());
  // The seed has room for exactly 32 bytes, so the length is checked before the copy.
  if (d->size() != 32) return fail("libgcrypt gave a private key of " + std::to_string(d->size()) + " bytes");
  KeyPair key;
  std::copy(d->begin(), d->end(), key.seed.begin());
  auto q = tokenData(secret.get(), "q");
  if (!q) return fail(q.error());
  auto publicKey = point(*q);
  if (!publicKey) return fail(publicKey.error());
  key.publicKey = *publicKey;
  return key;
}

// Tries up to 16 draws and returns the first key the launcher's check accepts. A draw that fails
// ends the search with its own error; only an unusable key leads to another draw. The draw is a
// parameter, so a caller can supply its own source of keys.
Result<KeyPair> generateUsableKey(const std::function<Result<KeyPair>()>& draw) {
  constexpr int draws = 16;
  for (int i = 0; i < draws; ++i) {
    auto key = draw();
    if (!key) return key;
    if (release::ed25519KeyUsable(key->publicKey)) return key;
  }
  return fail("libgcrypt gave " + std::to_string(draws) + " keys in a row that the launcher cannot use");
}

Result<PublicKey> publicKeyOf(const Seed& seed) {
  base::initialiseGcrypt();
  auto key = privateKey(seed);
  if (!key) return fail(key.error());
  gcry_ctx_t made = nullptr;
  // A curve context made from the key expression is what lets the public point be asked for by
  // name below.
  if (gcry_error_t error = gcry_mpi_ec_new(&made, key->get(), nullptr)) {
    return fail(gcryptError("the private key", error));
  }
  Context context(made);
  // Computed from d when the key holds no q.
  Mpi q(gcry_mpi_ec_get_mpi("q@eddsa", context.get(), 1));
  if (!q) return fail("libgcrypt cannot derive the public key");
  unsigned int bits = 0;
  // The encoded point comes as opaque bytes with its length in bits, rounded up to bytes: 256 bits
  // give 32, 264 give 33 with the prefix. The bytes belong to q, and point() copies them while q
  // still lives.
  const void* data = gcry_mpi_get_opaque(q.get(), &bits);
  if (data == nullptr) return fail("libgcrypt cannot derive the public key");
  return point(std::string_view(static_cast<const char*>(data), (bits + 7) / 8));
}

Result<Signature> sign(const Seed& seed, std::span<const std::uint8_t> message) {
  base::initialiseGcrypt();
  auto key = privateKey(seed);
  if (!key) return fail(key.error());
  gcry_sexp_t data = nullptr;
  // The whole message goes in, not a digest of it: SHA-512 here is the hash Ed25519 uses inside.
  // verifySignature() must build the same expression, or signatures made here would not verify.
  if (gcry_error_t error = gcry_sexp_build(&data, nullptr, "(data (flags eddsa)(hash-algo sha512)(value %b))",
                                           static_cast<int>(message.size()), message.data())) {
    return fail(gcryptError("the signed bytes", error));
  }
  Sexp heldData(data);
  gcry_sexp_t made = nullptr;
  if (gcry_error_t error = gcry_pk_sign(&made, data, key->get())) return fail(gcryptError("signing", error));
  Sexp signature(made);
  auto r = tokenData(signature.get(), "r");
  if (!r) return fail(r.error());
  auto s = tokenData(signature.get(), "s");
  if (!s) return fail(s.error());
  // Each half has its fixed place of 32 bytes, r first and s from byte 32, as verifySignature()
  // takes them apart again.
  if (r->size() != 32 || s->size() != 32) return fail("libgcrypt gave a signature of another length than 64 bytes");
  Signature bytes;
  std::copy(r->begin(), r->end(), bytes.begin());
  std::copy(s->begin(), s->end(), bytes.begin() + 32);
  return bytes;
}

Result<bool> verifySignature(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature) {
  base::initialiseGcrypt();
  gcry_sexp_t publicKey = nullptr;
  if (gcry_error_t error = gcry_sexp_build(&publicKey, nullptr, "(public-key (ecc (curve Ed25519)(flags eddsa)(q %b)))",
                                           static_cast<int>(key.size()), key.data())) {
    return fail(gcryptError("the public key", error));
  }
  Sexp heldKey(publicKey);
  gcry_sexp_t data = nullptr;
  if (gcry_error_t error = gcry_sexp_build(&data, nullptr, "(data (flags eddsa)(hash-algo sha512)(value %b))",
                                           static_cast<int>(message.size()), message.data())) {
    return fail(gcryptError("the signed bytes", error));
  }
  Sexp heldData(data);
  gcry_sexp_t value = nullptr;
  if (gcry_error_t error = gcry_sexp_build(&value, nullptr, "(sig-val (eddsa (r %b)(s %b)))", 32, signature.data(),
                                           32, signature.data() + 32)) {
    return fail(gcryptError("the signature", error));
  }
  Sexp heldValue(value);
  // A failure to build an expression is an error, but whatever libgcrypt answers here other than
  // success reads as false.
  return gcry_pk_verify(value, data, publicKey) == 0;
}

std::string keyFileText(const Seed& seed) { return lowerHex(seed) + "\n"; }

Result<Seed> parseKeyFile(std::string_view text) {
  // The LF goes before the CR, so that CR LF is taken off as one break. A second LF stays and
  // fails the length check.
  if (text.ends_with("\n")) text.remove_suffix(1);
  if (text.ends_with("\r")) text.remove_suffix(1);
  Seed seed;
  // The length is settled before any digit is read, which keeps both indices below in range; the
  // first bad digit ends the loop.
  bool ok = text.size() == seed.size() * 2;
  for (std::size_t i = 0; ok && i < seed.size(); ++i) {
    int high = hexValue(text[2 * i]);
    int low = hexValue(text[2 * i + 1]);
    ok = high >= 0 && low >= 0;
    // The first digit is the high half, as lowerHex() writes it: "a3" gives 10 << 4 | 3 = 163.
    if (ok) seed[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  if (!ok) return fail("not a key file of halvek-publish keygen (64 hexadecimal digits)");
  return seed;
}

}  // namespace halvek::publish
