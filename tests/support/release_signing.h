// Signing release records for tests, with libgcrypt and a fixed key (the
// first key of RFC 8032's test vectors), and the channel layout on a mirror.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::testing {

// The public half of the test key, as HALVEK_RELEASE_KEY writes it.
inline constexpr std::string_view testReleaseKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

std::vector<std::uint8_t> ed25519Sign(std::string_view message);

// A release.json: {"Message": base64(message), "Signature": base64(signature)}.
std::string signedRecord(std::string_view message);
std::string signedRecord(std::string_view message, const std::vector<std::uint8_t>& signature);

// The inner record's text, keys in the launcher's order.
std::string releaseMessage(std::int64_t version, std::string_view sha256, std::string_view entry,
                           std::string_view news = "");

}  // namespace halvek::testing
