// Ed25519 key pairs and signatures over libgcrypt: pure Ed25519, no context,
// no pre-hashing, as the launcher verifies release records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace halvek::publish {

using Seed = std::array<std::uint8_t, 32>;       // the private key
using PublicKey = std::array<std::uint8_t, 32>;  // as the launcher's build setting holds it
using Signature = std::array<std::uint8_t, 64>;

struct KeyPair {
  Seed seed;
  PublicKey publicKey;
};

Result<KeyPair> generateKey();

// A new key pair whose public key the launcher can use: drawn again while it
// breaks one of the launcher's rules (a coordinate below 2^192 comes about
// once in 2^62 draws). A draw that keeps giving such keys is a fault.
Result<KeyPair> generateUsableKey(const std::function<Result<KeyPair>()>& draw = generateKey);

// The public half of a private key.
Result<PublicKey> publicKeyOf(const Seed& seed);

Result<Signature> sign(const Seed& seed, std::span<const std::uint8_t> message);

// Whether signature is one of message under key.
Result<bool> verifySignature(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature);

// The key file: the seed as 64 hexadecimal digits and a line break.
std::string keyFileText(const Seed& seed);
// Its reading; a final line break (LF or CR LF) is allowed, nothing else.
Result<Seed> parseKeyFile(std::string_view text);

std::string lowerHex(std::span<const std::uint8_t> bytes);

}  // namespace halvek::publish
