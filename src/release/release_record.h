// The signed release record: what release.json carries, what installed.json
// keeps, and the check that binds a record to the publisher's key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace halvek::release {

inline constexpr const char* invalidReleaseText = "Неверная подпись или формат обновления";

struct Release {
  std::int64_t Version = 0;
  std::string SHA256;  // of the archive, lowercase hex; also its name
  std::string Entry;   // the client executable inside the archive, "/"-separated
  std::string News;
};

// Compact, keys in the order above, "<" ">" "&" escaped: the exact bytes of
// installed.json and of a signed Message.
Result<std::string> encodeRelease(const Release& release);
// Keys without regard to letter case, others ignored, only white space after
// the object.
Result<Release> decodeRelease(std::string_view text);

// The key as the build setting writes it: hex digit pairs from the start, up
// to the first character that is no hex digit or a last digit without its
// partner; what follows is ignored.
std::vector<std::uint8_t> releaseKeyBytes(std::string_view text);

// The first check of verify that a release.json fails, in verify's order.
enum class RecordFault {
  notDecoded,         // not the object of a Base64 Message and Signature
  signatureInvalid,   // the signature is not the key's over the Message
  messageNotDecoded,  // the signed Message is no record of the release
  version,            // below 1
  entry,              // not a name of the path rule, or not ending in ".exe"
  digest,             // SHA256 is no lowercase hex digest
};

// The record that a release.json carries, when it is signed by the key (of
// 32 bytes) and its fields pass every rule; else the check it failed.
struct RecordCheck {
  std::optional<Release> release;
  RecordFault fault = RecordFault::notDecoded;  // when there is no release
};
RecordCheck checkRecord(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key);

// The same with the launcher's one answer for any failure: invalidReleaseText.
Result<Release> verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key);

}  // namespace halvek::release
