/*
 * Refuses each action with an error answer: 503 while the channel text is empty, otherwise 501.
 */
#include "app/actions/release_pending.h"

namespace halvek::app {

void PendingReleaseActions::run(const std::string&, control::HttpResponse& response) {
  if (releaseChannel_.empty()) return control::errorAnswer(response, 503, channelNotConnectedText);
  control::errorAnswer(response, 501, releaseActionsMissingText);
}

}  // namespace halvek::app
