#include "app/actions/personal_actions.h"

#include <chrono>
#include <thread>

#include "base/task.h"
#include "control/window_host.h"
#include "install/client_check.h"
#include "install/game_launch.h"
#include "selfupdate/self_update.h"
#include "status/server_status.h"
#include "sync/sync_engine.h"

namespace halvek::app {
namespace {

using control::HttpResponse;

}  // namespace

PersonalActions::PersonalActions(ProcessValues& values, std::string gameRoot)
    : values_(values), gameRoot_(std::move(gameRoot)) {}

// Runs on after the answer has gone: the page gets its 202 before the
// process is replaced.
Result<void> PersonalActions::startRestartTask() {
  return base::startTask([&values = values_] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // It comes back only when the restart could not begin; the new build then
    // stays in place for the next start.
    (void)selfupdate::restartSelf(values.selfPath, [&values] { control::endWindowForRestart(values.session); });
    values.progress.setPhase(updateNextStartPhase);
  });
}

void PersonalActions::update(HttpResponse& response) {
  Result<bool> updated =
      selfupdate::selfUpdate(values_.updateChannel(), values_.updateConfig(), values_.progress);
  values_.progress.setPhase("");
  // The page goes on to status and play whatever went wrong here.
  if (!updated || !*updated) return control::emptyAnswer(response);
  if (!startRestartTask()) {
    // The new build is in place and starts next time.
    values_.progress.setPhase(updateNextStartPhase);
    return control::emptyAnswer(response);
  }
  control::textAnswer(response, launcherUpdatedText, 202);
}

// The local client check, and for "play" the game itself. `prefix` is what the
// answer begins with: the status line, or the note of a failed sync.
void PersonalActions::checkAndPlay(const std::string& route, const std::string& prefix, HttpResponse& response) {
  Result<install::LaunchCommand> command = install::localClient(gameRoot_, values_.settings.gameServer);
  if (!command) return control::textAnswer(response, prefix + command.error().message);
  if (route != "play") return control::textAnswer(response, prefix + clientFoundText);

  values_.progress.setPhase(gameStartedPhase);
  if (Result<void> ran = install::runGame(*command); !ran) {
    control::errorAnswer(response, 500, launchErrorPrefix + ran.error().message);
  } else {
    control::textAnswer(response, prefix + gameClosedText);
  }
  values_.progress.setPhase("");
}

void PersonalActions::run(const std::string& route, HttpResponse& response) {
  if (route == "update") return update(response);

  if (route == "status") {
    Result<std::string> line = status::serverStatus(values_.settings.gameServer);
    if (!line) return control::errorAnswer(response, 503, line.error().message);
    return checkAndPlay(route, *line + " · ", response);
  }

  std::string note;
  if ((route == "play" || route == "repair") && !values_.settings.syncBases.empty()) {
    // The page learns about the sync only through the progress record.
    sync::SyncOutcome outcome = sync::syncClient(values_.mirrors, values_.progress, gameRoot_, [](std::string_view) {});
    if (route == "repair") {
      if (!outcome.status) {
        return control::errorAnswer(response, 503, "Обновление не завершено: " + outcome.status.error().message);
      }
      return control::textAnswer(response, "Файлы проверены. Обновлено: " + std::to_string(outcome.count));
    }
    // A failed sync does not keep the game from starting with the client on disk.
    if (!outcome.status) note = "Обновление не удалось (" + outcome.status.error().message + "). ";
  }
  checkAndPlay(route, note, response);
}

}  // namespace halvek::app
