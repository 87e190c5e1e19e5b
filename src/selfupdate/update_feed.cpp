#include "selfupdate/update_feed.h"

#include <memory>

#include "base/hex.h"
#include "base/names.h"
#include "base/json_stream.h"
#include "sync/mirror_client.h"

namespace halvek::selfupdate {
namespace {

constexpr std::string_view clientSuffix = "/client/";
constexpr std::string_view clientFolder = "client/";

// Reads until the end or until limit bytes; a longer body is simply cut.
Result<std::string> readUpTo(platform::HttpBody& body, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    // A read may deliver less than asked, so the loop goes on until 0 marks the end.
    auto n = body.read(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, limit - filled));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  bytes.resize(filled);
  return bytes;
}

bool validOrEmptyDigest(const std::string& digest) { return digest.empty() || base::hexDigest(digest); }

}  // namespace

std::vector<std::string> updateBases(std::string_view syncBases, std::string_view syncAuth) {
  std::vector<std::string> bases;
  if (!syncAuth.empty() || syncBases.empty()) return bases;
  std::string_view rest = syncBases;
  for (;;) {
    auto bar = rest.find('|');
    std::string_view piece = rest.substr(0, bar);
    if (piece.ends_with(clientSuffix)) {
      std::string updates(piece.substr(0, piece.size() - clientFolder.size()));
      updates += base::updatesFolderName;
      updates += '/';
      bases.push_back(std::move(updates));
    }
    if (bar == std::string_view::npos) return bases;
    rest.remove_prefix(bar + 1);
  }
}

Result<platform::HttpAnswer> updateGet(const UpdateChannel& channel, std::string_view name,
                                       std::chrono::seconds limit) {
  if (channel.bases.empty()) return fail(channelNotConfiguredText);
  Error last;
  // Each base gets the full time limit anew, and if none answers 200 the caller sees only the last
  // base's error.
  for (const std::string& base : channel.bases) {
    platform::HttpRequest request{.url = base + std::string(name), .headers = {}, .wholeExchangeLimit = limit};
    auto answer = channel.transport.get(request);
    if (!answer) {
      // Which way the exchange failed does not matter to the player.
      last = Error{sync::serverUnreachableText};
      continue;
    }
    if (answer->status == 200) return std::move(*answer);
    last = Error{sync::serverAnsweredText(answer->status)};
    answer->body.reset();  // closed unread
  }
  return fail(std::move(last));
}

Result<ReadyInfo> fetchReady(const UpdateChannel& channel) {
  auto answer = updateGet(channel, readyRecordName, channel.readyLimit);
  if (!answer) return fail(answer.error());
  std::unique_ptr<platform::HttpBody> body = std::move(answer->body);
  auto bytes = readUpTo(*body, readyRecordLimit);
  body.reset();
  if (!bytes) return fail(bytes.error());
  return parseReady(*bytes);
}

Result<ReadyInfo> parseReady(std::string_view bytes) {
  auto info = base::decode<ReadyInfo>(bytes, base::Rest::whiteSpaceOnly, [](base::Record& r, ReadyInfo& i) {
    r.field("version", i.Version).field("sha256", i.SHA256).record("macos", i.MacOS, [](base::Record& m, MacOSBuild& b) {
      m.field("sha256", b.SHA256);
    });
  });
  if (!info || info->Version < 1) return fail(invalidReadyText);
  if (!validOrEmptyDigest(info->SHA256) || !validOrEmptyDigest(info->MacOS.SHA256)) {
    return fail(invalidReadyDigestText);
  }
  return info;
}

bool needUpdate(std::int64_t current, const ReadyInfo& info, std::string_view digest) {
  // parseReady lets an empty digest through, so the digest is tested again here: a newer version
  // without one is not offered.
  return current > 0 && info.Version > current && base::hexDigest(digest);
}

}  // namespace halvek::selfupdate
