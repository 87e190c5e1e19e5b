// Turning a name below the mirror bases into one open answer with status 200,
// trying the mirrors of syncBases in turn and remembering the one that answered.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/https.h"
#include "result.h"

namespace halvek::sync {

inline constexpr const char* channelNotConfiguredText = "Канал обновлений не настроен";
inline constexpr const char* serverUnreachableText = "Сервер обновлений недоступен";
// "Сервер обновлений ответил %d"
std::string serverAnsweredText(int status);

// The one transport of mirror and launcher-update requests.
platform::HttpsTransport& mirrorTransport();
// The position of the mirror that answered the latest successful request.
std::atomic<std::int32_t>& mirrorIndex();

struct MirrorAttempt {
  Result<platform::HttpAnswer> answer;
  bool retryable = false;
};

MirrorAttempt syncRequestFrom(std::string_view base, std::string_view name);
Result<platform::HttpAnswer> syncRequest(std::string_view name);

}  // namespace halvek::sync
