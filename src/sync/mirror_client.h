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

struct MirrorAttempt {
  Result<platform::HttpAnswer> answer;
  bool retryable = false;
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

  // One GET of base + name, with the credentials.
  MirrorAttempt requestFrom(std::string_view base, std::string_view name);
  // The same at each mirror in turn, from the one that answered last, until
  // one answers 200 or a failure is not worth another mirror.
  Result<platform::HttpAnswer> request(std::string_view name);
  // request of the rest of an object from the offset on ("Range: bytes=N-"),
  // with the same failover. Any answer below 500 is returned as it came (a
  // 206, a 200 of the whole, a 416), its body still open, for the caller to
  // use or to fall back to request.
  Result<platform::HttpAnswer> requestRest(std::string_view name, std::uint64_t offset);
  // The same for the bytes first to last of an object, both included
  // ("Range: bytes=A-B"), with the same failover and answers.
  Result<platform::HttpAnswer> requestRange(std::string_view name, std::uint64_t first, std::uint64_t last);

  // request(name) sent now to the mirror that answered last, for a later
  // request of the same name to take over (see HttpsTransport::sendAhead).
  platform::AheadTicket requestAhead(std::string_view name, std::size_t bodyLimit);

  // The position of the mirror that answered the latest successful request.
  std::int32_t rememberedMirror() const { return remembered_.load(); }
  // The mirror bases in their order, and the one the next requests start from.
  const std::vector<std::string_view>& mirrors() const { return mirrors_; }
  void remember(std::int32_t index) { remembered_.store(index); }

 private:
  // Bytes from first on, to last when there is one.
  struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
  };
  std::optional<platform::HttpRequest> requestFor(std::string_view base, std::string_view name,
                                                  std::optional<ByteRange> range) const;
  MirrorAttempt attempt(std::string_view base, std::string_view name, std::optional<ByteRange> range);
  Result<platform::HttpAnswer> withFailover(std::string_view name, std::optional<ByteRange> range);

  const MirrorConfig config_;
  const std::vector<std::string_view> mirrors_;  // views into config_.bases
  platform::HttpsTransport transport_;
  std::atomic<std::int32_t> remembered_{0};
};

}  // namespace halvek::sync
