// The client's mirrors: the list of bases, the one that answered last, and the
// one pooled HTTPS transport that mirror and launcher-update requests share.
// Made once by the launcher and passed by reference to whoever fetches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "delta/range_source.h"
#include "platform/https.h"

namespace halvek::sync {

inline constexpr const char* channelNotConfiguredText = "Канал обновлений не настроен";
inline constexpr const char* serverUnreachableText = "Сервер обновлений недоступен";
// "Сервер обновлений ответил %d"
std::string serverAnsweredText(int status);

struct MirrorConfig {
  std::string bases;         // mirror base URLs separated by "|"
  std::string manifestName;  // the manifest's name below each base
  std::string auth;          // "user:password" for basic authentication, or empty
  platform::TransportOptions transport;
};

// Safe to use from many tasks at once (the sync's download workers): the
// transport pools its own connections, the remembered mirror is atomic and
// the rest is fixed at construction.
class MirrorClient {
 public:
  explicit MirrorClient(MirrorConfig config);

  const MirrorConfig& config() const { return config_; }
  // The transport, for requests that go elsewhere than below the mirror bases.
  platform::HttpsTransport& transport() { return transport_; }

  // One GET of base + name, with the credentials: its 200, else why not.
  Result<platform::HttpAnswer> requestFrom(std::string_view base, std::string_view name);
  // One GET of name at each mirror in turn, from the one that answered last,
  // until one answers 200 or a failure is not worth another mirror (only
  // no answer at all and a 5xx are): for the manifest, whose 404 and 3xx are
  // final.
  Result<platform::HttpAnswer> request(std::string_view name);
  // A file named by its content (an object, a chunk map), whole or a range of
  // it, at each mirror this piece of work has not been asked of, from the one
  // remembered: a 404 there is a mirror that lacks it, not the end, and so
  // are no answer and a 5xx. A whole request's answer is a 200; a ranged
  // one's any other answer below 500 as well, its body still open, for the
  // caller to judge. server: the mirror that gave it, which is remembered
  // only when the caller says that its answer was used.
  Result<platform::HttpAnswer> requestContent(std::string_view name, delta::ByteRange range,
                                              delta::ServerTries& tries, int& server);

  // request(name) sent now to the mirror that answered last, for a later
  // request of the same name to take over (see HttpsTransport::sendAhead).
  platform::AheadTicket requestAhead(std::string_view name, std::size_t bodyLimit);

  // The position of the mirror that answered the latest used request.
  std::int32_t rememberedMirror() const { return remembered_.load(); }
  // The mirror bases in their order, and the one the next requests start from.
  const std::vector<std::string_view>& mirrors() const { return mirrors_; }
  void remember(std::int32_t index) { remembered_.store(index); }

 private:
  // The request of base + name with the credentials, or nothing when the
  // channel is not configured.
  std::optional<platform::HttpRequest> requestFor(std::string_view base, std::string_view name,
                                                  delta::ByteRange range) const;
  // One GET at one mirror: no answer is of kind brokeOff, a request that
  // cannot be made (no channel, a bad URL) of kind other.
  Result<platform::HttpAnswer> attempt(std::string_view base, std::string_view name, delta::ByteRange range);

  const MirrorConfig config_;
  const std::vector<std::string_view> mirrors_;  // views into config_.bases
  platform::HttpsTransport transport_;
  std::atomic<std::int32_t> remembered_{0};
};

}  // namespace halvek::sync
