/*
 * Answers the page's release-mode actions by chaining the record lookup and the install; a failure
 * of either ends the action with a 503 carrying its error text.
 */
#include "app/actions/release_actions.h"

#include "control/http_message.h"

namespace halvek::app {

std::string releaseStatusText(const release::Release& release) {
  return "Версия " + std::to_string(release.Version) + " · " + release.News;
}

void ReleaseActions::run(const std::string& route, control::HttpResponse& response) {
  constexpr int failed = 503;
  auto latest = release::latest(config_.channel);
  if (!latest) return control::errorAnswer(response, failed, latest.error().message);
  if (route == "status") return control::textAnswer(response, releaseStatusText(*latest));
  if (route == "repair" || route == "play") {
    auto installed = release::install(config_, releaseFolder_, *latest, route == "play");
    if (!installed) return control::errorAnswer(response, failed, installed.error().message);
  }
  // Routes other than status, repair and play also end here, once the record was fetched.
  control::textAnswer(response, checkCompletedText);
}

}  // namespace halvek::app
