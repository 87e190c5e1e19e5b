// Release-mode page actions until the release channel's own actions are built:
// with no channel set every action fails as the channel's fetch would; with a
// channel set nothing here can fetch it, and the answer says so.
#pragma once

#include <string>

#include "control/control_handler.h"

namespace halvek::app {

inline constexpr const char* channelNotConnectedText = "Канал обновлений ещё не подключён";
inline constexpr const char* releaseActionsMissingText = "release-mode actions are not available in this build";

class PendingReleaseActions final : public control::PageActions {
 public:
  explicit PendingReleaseActions(std::string releaseChannel) : releaseChannel_(std::move(releaseChannel)) {}

  void run(const std::string& route, control::HttpResponse& response) override;

 private:
  const std::string releaseChannel_;
};

}  // namespace halvek::app
