// The launcher update record published in the "updates/" folder beside each
// mirror's "client/" folder, fetched with failover across the mirrors.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/https.h"
#include "base/result.h"

namespace halvek::selfupdate {

inline constexpr const char* channelNotConfiguredText = "Канал обновлений лаунчера не настроен";
inline constexpr const char* invalidReadyText = "Неверный ready.json";
inline constexpr const char* invalidReadyDigestText = "Неверная контрольная сумма в ready.json";

inline constexpr std::string_view readyRecordName = "ready.json";
inline constexpr std::size_t readyRecordLimit = 64 * 1024;
inline constexpr std::chrono::seconds readyRecordTimeLimit{15};

struct MacOSBuild {
  std::string SHA256;
};

// "version", "sha256", "macos"."sha256".
struct ReadyInfo {
  std::int64_t Version = 0;
  std::string SHA256;  // of the Windows launcher; empty: no update is ever due
  MacOSBuild MacOS;    // checked for form only
};

// Each mirror base (of a "|"-separated list) that ends in "/client/", with that
// last folder turned into "updates/". Empty when the mirrors need credentials.
std::vector<std::string> updateBases(std::string_view syncBases, std::string_view syncAuth);

// Where launcher builds are published: the update bases, fetched over the
// mirrors' shared transport.
struct UpdateChannel {
  platform::HttpsTransport& transport;
  std::vector<std::string> bases;  // empty: there is no channel
  std::chrono::seconds readyLimit = readyRecordTimeLimit;  // for the whole exchange of ready.json
};

// GET of base + name at each update base in turn, always from the first, with
// no credentials; the first answer with status 200, else the failure of the
// last base. limit covers each whole exchange, body included.
Result<platform::HttpAnswer> updateGet(const UpdateChannel& channel, std::string_view name,
                                       std::chrono::seconds limit);

// "ready.json", read up to 64 KiB and validated.
Result<ReadyInfo> fetchReady(const UpdateChannel& channel);
Result<ReadyInfo> parseReady(std::string_view bytes);

// A strictly newer published build with a usable digest, for a running build
// whose version is known (above 0).
bool needUpdate(std::int64_t current, const ReadyInfo& info, std::string_view digest);

}  // namespace halvek::selfupdate
