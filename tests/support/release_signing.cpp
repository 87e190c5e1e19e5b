/*
 * Makes signed release records for tests: releaseMessage() writes the JSON text, ed25519Sign()
 * signs its bytes with a fixed key through libgcrypt, and signedRecord() wraps both as Base64. The
 * signature covers the exact bytes of the message, so the text must not be written anew between
 * signing and wrapping.
 */
#include "support/release_signing.h"

#include <gcrypt.h>

#include <stdexcept>

#include "base/base64.h"
#include "base/digest.h"
#include "base/json_write.h"

namespace halvek::testing {
namespace {

// The private key behind each signature made here. A check succeeds only with the public key that
// belongs to it, so the two must change together.
constexpr std::uint8_t seed[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                   0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                   0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

// Returns one named half of the signature, padded in front to 32 bytes: a value of 31 bytes gets
// 32 - 31 = 1 zero byte.
std::vector<std::uint8_t> atom(gcry_sexp_t signature, const char* name) {
  gcry_sexp_t token = gcry_sexp_find_token(signature, name, 0);
  if (token == nullptr) throw std::runtime_error("signature without its value");
  std::size_t length = 0;
  const char* data = gcry_sexp_nth_data(token, 1, &length);
  // Copied before the release, because data points into token.
  std::vector<std::uint8_t> bytes(data, data + length);
  gcry_sexp_release(token);
  // A value that starts with zero bytes may come back shorter.
  bytes.insert(bytes.begin(), 32 - std::min<std::size_t>(32, bytes.size()), 0);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> ed25519Sign(std::string_view message) {
  // Comes before the other libgcrypt calls, which need the library set up.
  base::initialiseGcrypt();
  gcry_sexp_t key = nullptr, data = nullptr, signature = nullptr;
  // Each %b takes a length as int and then a pointer, hence the cast for the message size below.
  if (gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", 32, seed) != 0 ||
      gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0 ||
      gcry_pk_sign(&signature, data, key) != 0) {
    throw std::runtime_error("cannot sign");
  }
  std::vector<std::uint8_t> bytes = atom(signature, "r");
  std::vector<std::uint8_t> s = atom(signature, "s");
  // An Ed25519 signature is r followed by s, 32 + 32 = 64 bytes.
  bytes.insert(bytes.end(), s.begin(), s.end());
  gcry_sexp_release(signature);
  gcry_sexp_release(data);
  gcry_sexp_release(key);
  return bytes;
}

// Does not check that the signature fits the message, so a test can also build a record that must
// be refused.
std::string signedRecord(std::string_view message, const std::vector<std::uint8_t>& signature) {
  base::OrderedValue record = base::OrderedValue::object();
  record["Message"] = base::base64Encode({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
  record["Signature"] = base::base64Encode(signature);
  return record.dump();
}

std::string signedRecord(std::string_view message) { return signedRecord(message, ed25519Sign(message)); }

// Returns the unsigned text; pass it to signedRecord() unchanged.
std::string releaseMessage(std::int64_t version, std::string_view sha256, std::string_view entry,
                           std::string_view news) {
  base::OrderedValue record = base::OrderedValue::object();
  record["Version"] = version;
  record["SHA256"] = sha256;
  record["Entry"] = entry;
  record["News"] = news;
  return *base::write(record);
}

}  // namespace halvek::testing
