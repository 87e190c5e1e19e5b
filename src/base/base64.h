// Byte strings in JSON: standard Base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::base {

using Bytes = std::vector<std::uint8_t>;

std::string base64Encode(std::span<const std::uint8_t> bytes);

// Line breaks (CR, LF) inside the text are skipped, as wrapped Base64 has
// them; any other character outside the alphabet, a missing or misplaced
// padding, a length that is not a multiple of four, or unused bits of the
// last symbol that are not zero ("QR==" for "QQ==") gives nothing: each byte
// string has one text.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace halvek::base
