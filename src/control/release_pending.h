// Release-mode page actions until the release channel's own actions are built:
// with no channel set every action fails as the channel's fetch would; with a
// channel set nothing here can fetch it, and the answer says so.
#pragma once

#include <string>

#include "control/http_message.h"

namespace halvek::control {

inline constexpr const char* channelNotConnectedText = "Канал обновлений ещё не подключён";
inline constexpr const char* releaseActionsMissingText = "release-mode actions are not available in this build";

void pendingReleaseAction(const std::string& route, const std::string& userCacheFolder, HttpResponse& response);

}  // namespace halvek::control
