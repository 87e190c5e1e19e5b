#include "app/windowless_modes.h"

#include "app/fatal.h"
#include "install/client_check.h"
#include "install/game_folder.h"
#include "install/game_launch.h"
#include "platform/console.h"
#include "sync/sync_engine.h"

namespace halvek::app {
int playMode(ProcessValues& values) {
  const std::string root = orFatal(install::gameRoot());
  if (!values.settings.syncBases.empty()) {
    // A failed sync does not stop the launch: the client on disk may still be good.
    (void)sync::syncClient(values.mirrors, values.progress, root, [](std::string_view) {});
  }
  install::LaunchCommand command = orFatal(install::localClient(root, values.settings.gameServer));
  (void)orFatal(install::startGame(command));  // not waited for; it outlives us
  return 0;
}

int syncMode(ProcessValues& values) {
  const std::string root = orFatal(install::gameRoot());
  sync::SyncOutcome outcome = sync::syncClient(values.mirrors, values.progress, root, [](std::string_view line) {
    platform::writeStandardOutput(std::string(line) + "\n");
  });
  if (!outcome.status) fatal(outcome.status.error());
  (void)orFatal(install::localClient(root, values.settings.gameServer));
  platform::writeStandardOutput("OK: " + root + ", обновлено файлов: " + std::to_string(outcome.count) + "\n");
  return 0;
}

}  // namespace halvek::app
