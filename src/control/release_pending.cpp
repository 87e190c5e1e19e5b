/*
 * Refuses every action without looking at its route: 503 while the release channel setting is
 * empty, 501 otherwise.
 */
#include "control/release_pending.h"

#include "app/settings.h"

namespace halvek::control {

void pendingReleaseAction(const std::string&, const std::string&, HttpResponse& response) {
  if (app::settings().releaseChannel.empty()) return errorAnswer(response, 503, channelNotConnectedText);
  errorAnswer(response, 501, releaseActionsMissingText);
}

}  // namespace halvek::control
