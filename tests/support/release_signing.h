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

// Keys that name no point, a point of small order, or a point libgcrypt
// cannot compute with (as HALVEK_RELEASE_KEY writes them): none verifies
// anything, none aborts the process.
inline constexpr std::string_view unusableReleaseKeys[] = {
    // The eight points of small order.
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    // y = p (0 again), y = p + 1 (1 again), y = 2^255 - 1, with and without the sign bit.
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    // x = 0 with the sign bit: y = 1 and y = -1.
    "0100000000000000000000000000000000000000000000000000000000000080",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    // y = 2, for which no x is on the curve.
    "0200000000000000000000000000000000000000000000000000000000000000",
    // Points not of small order with a coordinate below 2^192: y = 3, and x = 2.
    "0300000000000000000000000000000000000000000000000000000000000000",
    "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf431a",
};

std::vector<std::uint8_t> ed25519Sign(std::string_view message);

// A release.json: {"Message": base64(message), "Signature": base64(signature)}.
std::string signedRecord(std::string_view message);
std::string signedRecord(std::string_view message, const std::vector<std::uint8_t>& signature);

// The inner record's text, keys in the launcher's order.
std::string releaseMessage(std::int64_t version, std::string_view sha256, std::string_view entry,
                           std::string_view news = "");

}  // namespace halvek::testing
