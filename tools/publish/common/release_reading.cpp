/*
 * Reads a release record in two passes: the outer JSON gives the bytes of its Message, and those
 * bytes are then decoded as the release itself.
 */
#include "release_reading.h"

#include <string_view>

#include "base/base64.h"
#include "base/json_stream.h"
#include "platform/files.h"

namespace halvek::publish {
namespace {

struct SignedMessage {
  base::Bytes Message;
};

}  // namespace

Result<release::Release> readReleaseRecord(const std::string& path) {
  auto text = platform::readEntireFile(path);
  if (!text) return fail(text.error());
  // One text for a failure of either pass; a file that cannot be read at all keeps the platform's
  // own error.
  const std::string unreadable = path + ": not a release record whose release can be read";
  auto outer = base::decode<SignedMessage>(*text, base::Rest::whiteSpaceOnly,
                                           [](base::Record& r, SignedMessage& s) { r.field("Message", s.Message); });
  if (!outer) return fail(unreadable);
  auto record = release::decodeRelease(
      std::string_view(reinterpret_cast<const char*>(outer->Message.data()), outer->Message.size()));
  if (!record) return fail(unreadable);
  return std::move(*record);
}

}  // namespace halvek::publish
