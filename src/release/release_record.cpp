/*
 * Turns a release record into JSON and back, and decides whether a signed one is acceptable. A
 * signed record is an outer JSON object with a message and its signature; the message is itself
 * the JSON of a release, decoded only after the signature holds. Its values are then checked one
 * by one, and the first failure names the fault.
 */
#include "release/release_record.h"

#include <cctype>

#include "base/hex.h"
#include "base/json_stream.h"
#include "base/json_write.h"
#include "base/path_rule.h"
#include "platform/device_name.h"
#include "release/signature.h"

namespace halvek::release {
namespace {

struct Signed {
  base::Bytes Message;
  base::Bytes Signature;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Letter case does not matter: "Game.EXE" passes.
bool entryNamesExe(const std::string& entry) {
  if (entry.size() < 4) return false;
  std::string tail = entry.substr(entry.size() - 4);
  // std::tolower is undefined for a negative char, hence the cast to unsigned char.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// A view without a copy: the bytes must outlive it.
std::string_view textOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<std::string> encodeRelease(const Release& release) {
  base::OrderedValue record = base::OrderedValue::object();
  record["Version"] = release.Version;
  record["SHA256"] = release.SHA256;
  record["Entry"] = release.Entry;
  record["News"] = release.News;
  return base::write(record);
}

// Checks the form only; the rules for the values are in checkRecord.
Result<Release> decodeRelease(std::string_view text) {
  return base::decode<Release>(text, base::Rest::whiteSpaceOnly, [](base::Record& r, Release& release) {
    r.field("Version", release.Version)
        .field("SHA256", release.SHA256)
        .field("Entry", release.Entry)
        .field("News", release.News);
  });
}

// Reads pairs up to the first that is not hex and drops an odd last digit: "0aFfg1" gives 10 and
// 255. No error is reported; checkRecord refuses a key that is not 32 bytes long.
std::vector<std::uint8_t> releaseKeyBytes(std::string_view text) {
  std::vector<std::uint8_t> key;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) break;
    key.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return key;
}

RecordCheck checkRecord(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
  auto failed = [](RecordFault fault) { return RecordCheck{.release = std::nullopt, .fault = fault}; };
  auto outer = base::decode<Signed>(textOf(data), base::Rest::whiteSpaceOnly, [](base::Record& r, Signed& s) {
    r.field("Message", s.Message).field("Signature", s.Signature);
  });
  if (!outer) return failed(RecordFault::notDecoded);
  // Nothing of the message is read before its signature is known good.
  if (key.size() != 32 || !ed25519Valid(outer->Message, outer->Signature, key)) {
    return failed(RecordFault::signatureInvalid);
  }
  auto release = decodeRelease(textOf(outer->Message));
  if (!release) return failed(RecordFault::messageNotDecoded);
  if (release->Version < 1) return failed(RecordFault::version);
  // install joins Entry to the session's client folder and runs the result, so it has to satisfy
  // the path rule and end in .exe.
  if (!base::valid(release->Entry, platform::namesDevice) || !entryNamesExe(release->Entry)) {
    return failed(RecordFault::entry);
  }
  // The digest also becomes part of file names, in the channel and in the release folder.
  if (!base::hexDigest(release->SHA256)) return failed(RecordFault::digest);
  return {.release = std::move(*release)};
}

// Folds each fault into one text; checkRecord tells them apart.
Result<Release> verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
  auto checked = checkRecord(data, key);
  if (!checked.release) return fail(invalidReleaseText);
  return std::move(*checked.release);
}

}  // namespace halvek::release
