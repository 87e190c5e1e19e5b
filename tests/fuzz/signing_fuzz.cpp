// Signatures that verify, and what byte edits make of them: the input's
// message signed with the tests' fixed key, then edits that the input chooses
// to the signature, the key or the message. The launcher's verdict must
// agree with a second Ed25519 (OpenSSL's libcrypto, in the fuzz build only)
// wherever RFC 8032 gives one answer.
//
// Where the two may differ by design, only the launcher's own rule is held: a
// key it refuses (ed25519KeyUsable) verifies nothing. Those are the points of
// small order and those with a coordinate below 2^192, which RFC 8032 and
// OpenSSL accept, and the non-canonical encodings, which RFC 8032 refuses and
// OpenSSL 3.0 may decode leniently (every one of them names a point of the
// first two kinds, so no other key is left out).
//
// Input: 1 byte, the number of edits (at most 8); 3 bytes each: the kind, an
// offset and a value; then the message.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "release/ed25519_encoding.h"
#include "release/signature.h"
#include "support/release_signing.h"

#ifdef HALVEK_FUZZ_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

using halvek::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 32> groupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
// Points of small order, for R or the key: (0, 1), (0, -1) and one of order 8.
constexpr std::array<std::array<std::uint8_t, 32>, 3> smallOrderPoints = {{
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
}};

Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return bytes;
}

// S + L, within 256 bits for every S below 2^256 - L.
void addGroupOrder(Bytes& signature) {
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + groupOrder[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

void edit(std::uint8_t kind, std::uint8_t offset, std::uint8_t value, Bytes& signature, Bytes& key, Bytes& message) {
  switch (kind % 7) {
    case 0: signature[offset % 64] ^= value; break;
    case 1: key[offset % 32] ^= value; break;
    case 2:
      if (!message.empty()) message[offset % message.size()] ^= value;
      break;
    case 3: addGroupOrder(signature); break;
    case 4: std::copy_n(smallOrderPoints[value % 3].begin(), 32, signature.begin()); break;
    case 5: std::copy_n(smallOrderPoints[value % 3].begin(), 32, key.begin()); break;
    case 6: message.resize(std::min<std::size_t>(message.size(), offset)); break;
  }
}

#ifdef HALVEK_FUZZ_OPENSSL
bool opensslValid(const Bytes& message, const Bytes& signature, const Bytes& key) {
  EVP_PKEY* publicKey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (publicKey == nullptr) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool valid = false;
  if (context != nullptr && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, publicKey) == 1) {
    valid = EVP_DigestVerify(context, signature.data(), signature.size(), message.data(), message.size()) == 1;
  }
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(publicKey);
  return valid;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace release = halvek::release;
  if (size < 1) return 0;
  const std::size_t edits = std::min<std::size_t>(data[0], 8);
  if (size < 1 + 3 * edits) return 0;
  Bytes message(data + 1 + 3 * edits, data + size);
  Bytes key = fromHex(halvek::testing::testReleaseKey);
  Bytes signature = halvek::testing::ed25519Sign(
      std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
  require(signature.size() == 64, "a signature of 64 bytes");
  require(release::ed25519Valid(message, signature, key), "the fixed key's own signature verifies");

  for (std::size_t i = 0; i < edits; ++i) {
    const std::uint8_t* e = data + 1 + 3 * i;
    edit(e[0], e[1], e[2], signature, key, message);
  }
  const bool launcher = release::ed25519Valid(message, signature, key);
  if (!release::ed25519KeyUsable(key)) {
    require(!launcher, "a refused key verifies nothing");
    return 0;
  }
  if (launcher) {
    require(release::ed25519::belowGroupOrder(std::span<const std::uint8_t, 32>(signature.data() + 32, 32)),
            "a valid S is below the group order");
  }
#ifdef HALVEK_FUZZ_OPENSSL
  require(launcher == opensslValid(message, signature, key), "the same verdict as OpenSSL's Ed25519");
#endif
  return 0;
}
