#include "control/personal_actions.h"

#include <chrono>
#include <thread>

#include "app/settings.h"
#include "control/progress.h"
#include "install/client_check.h"
#include "install/game_launch.h"
#include "selfupdate/self_update.h"
#include "status/server_status.h"
#include "sync/sync_engine.h"

namespace halvek::control {
namespace {

// Runs on after the answer has gone: the page gets its 202 before the
// process is replaced.
void startRestartTask() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // It comes back only when the restart could not begin; the new build then
    // stays in place for the next start.
    (void)selfupdate::restartSelf();
    progressState().setPhase(updateNextStartPhase);
  }).detach();
}

void updateAction(HttpResponse& response) {
  Result<bool> updated = selfupdate::selfUpdate();
  progressState().setPhase("");
  // The page goes on to status and play whatever went wrong here.
  if (!updated || !*updated) return emptyAnswer(response);
  textAnswer(response, launcherUpdatedText, 202);
  startRestartTask();
}

// Runs the client and waits for its end; the error says why it did not run cleanly.
Result<void> runClient(const install::LaunchCommand& command) {
  auto process = install::startGame(command);
  if (!process) return fail(process.error());
  auto status = process->wait();
  if (!status) return fail(status.error());
  if (*status != 0) return fail(install::exitStatusText(*status));
  return {};
}

// The local client check, and for "play" the game itself. `prefix` is what the
// answer begins with: the status line, or the note of a failed sync.
void checkAndPlay(const std::string& route, const std::string& gameRoot, const std::string& prefix,
                  HttpResponse& response) {
  Result<install::LaunchCommand> command = install::localClient(gameRoot);
  if (!command) return textAnswer(response, prefix + command.error().message);
  if (route != "play") return textAnswer(response, prefix + clientFoundText);

  progressState().setPhase(gameStartedPhase);
  if (Result<void> ran = runClient(*command); !ran) {
    errorAnswer(response, 500, launchErrorPrefix + ran.error().message);
  } else {
    textAnswer(response, prefix + gameClosedText);
  }
  progressState().setPhase("");
}

}  // namespace

void personalAction(const std::string& route, const std::string& gameRoot, HttpResponse& response) {
  if (route == "update") return updateAction(response);

  if (route == "status") {
    Result<std::string> line = status::serverStatus();
    if (!line) return errorAnswer(response, 503, line.error().message);
    return checkAndPlay(route, gameRoot, *line + " · ", response);
  }

  std::string note;
  if ((route == "play" || route == "repair") && !app::settings().syncBases.empty()) {
    // The page learns about the sync only through the progress record.
    sync::SyncOutcome outcome = sync::syncClient(gameRoot, [](std::string_view) {});
    if (route == "repair") {
      if (!outcome.status) {
        return errorAnswer(response, 503, "Обновление не завершено: " + outcome.status.error().message);
      }
      return textAnswer(response, "Файлы проверены. Обновлено: " + std::to_string(outcome.count));
    }
    // A failed sync does not keep the game from starting with the client on disk.
    if (!outcome.status) note = "Обновление не удалось (" + outcome.status.error().message + "). ";
  }
  checkAndPlay(route, gameRoot, note, response);
}

}  // namespace halvek::control
