// release.json (the signed outer record) and the inner record that its
// message and installed.json carry. The inner record is the launcher's own
// encoding, so whatever decodes must encode and decode to the same record.
#include <cctype>
#include <string>

#include "base/hex.h"
#include "base/path_rule.h"
#include "fuzz_input.h"
#include "platform/device_name.h"
#include "release/release_record.h"
#include "support/release_signing.h"

namespace {

namespace release = halvek::release;
using halvek::fuzz::require;

bool sameRelease(const release::Release& a, const release::Release& b) {
  return a.Version == b.Version && a.SHA256 == b.SHA256 && a.Entry == b.Entry && a.News == b.News;
}

// The entry's rule, stated from the outside: it ends ".exe" in any ASCII case.
bool namesExe(std::string_view entry) {
  if (entry.size() < 4) return false;
  std::string tail(entry.substr(entry.size() - 4));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// The key of the release tests (the first test vector of RFC 8032): seeds signed
// with it reach past the signature check.
const std::vector<std::uint8_t> fixtureKey =
    release::releaseKeyBytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = halvek::fuzz::textOf(data, size);

  if (auto decoded = release::decodeRelease(text)) {
    auto encoded = release::encodeRelease(*decoded);
    // Invalid UTF-8 never decodes, so whatever decodes can be written.
    require(encoded.has_value(), "a decoded record encodes");
    auto again = release::decodeRelease(*encoded);
    require(again && sameRelease(*decoded, *again), "record decode-encode-decode is the same record");
    auto encodedAgain = release::encodeRelease(*again);
    require(encodedAgain && *encodedAgain == *encoded, "record encoding is stable");
  }

  if (auto verified = release::verify(halvek::fuzz::bytesOf(data, size), fixtureKey)) {
    require(verified->Version >= 1, "verified version");
    require(halvek::base::hexDigest(verified->SHA256), "verified digest");
    require(halvek::base::valid(verified->Entry, halvek::platform::namesDevice), "verified entry path");
  } else {
    require(verified.error().message == release::invalidReleaseText, "release error text");
  }

  // A message that decodes as a record, signed with the fixture key: the
  // rules behind the signature pass exactly when its fields meet them.
  // (Signing is slow; what does not decode has nothing behind the signature.)
  if (auto message = release::decodeRelease(text)) {
    const std::string outer = halvek::testing::signedRecord(text);
    auto signedRelease = release::verify(
        halvek::fuzz::bytesOf(reinterpret_cast<const std::uint8_t*>(outer.data()), outer.size()), fixtureKey);
    const bool fieldsPass = message->Version >= 1 && halvek::base::hexDigest(message->SHA256) &&
                            halvek::base::valid(message->Entry, halvek::platform::namesDevice) &&
                            namesExe(message->Entry);
    require(signedRelease.has_value() == fieldsPass, "a signed record passes exactly when its fields do");
    if (signedRelease) require(sameRelease(*signedRelease, *message), "a signed record is its message's record");
    else require(signedRelease.error().message == release::invalidReleaseText, "signed record's error text");
  }
  return 0;
}
