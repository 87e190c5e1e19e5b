#include "app/windowless_modes.h"

#include <optional>

#include "app/fatal.h"
#include "app/terminal_progress.h"
#include "install/client_check.h"
#include "install/game_folder.h"
#include "install/game_launch.h"
#include "platform/console.h"
#include "sync/sync_engine.h"

namespace halvek::app {
namespace {

// The record itself, or the record with its line drawn on the terminal that
// standard error is; callers that capture standard error get nothing drawn.
class SyncProgress {
 public:
  explicit SyncProgress(control::ProgressState& record) : record_(record) {
    if (auto writer = terminalWriter()) line_.emplace(record, std::move(*writer));
  }
  base::ProgressSink& sink() { return line_ ? static_cast<base::ProgressSink&>(*line_) : record_; }
  bool onTerminal() const { return line_.has_value(); }
  // Before a line of text on the terminal, which the progress line would run into.
  void clearLine() {
    if (line_) line_->clearLine();
  }
  // Clears the line for good.
  void end() { line_.reset(); }

 private:
  control::ProgressState& record_;
  std::optional<TerminalProgress> line_;
};

}  // namespace

int playMode(ProcessValues& values) {
  const std::string root = orFatal(install::gameRoot());
  if (!values.settings.syncBases.empty()) {
    SyncProgress progress(values.progress);
    // A failed sync does not stop the launch: the client on disk may still be good.
    sync::SyncOutcome outcome = sync::syncClient(values.mirrors, progress.sink(), root, [](std::string_view) {});
    const bool onTerminal = progress.onTerminal();
    progress.end();
    if (!outcome.status && onTerminal) {
      platform::writeStandardError(std::string(updateFailedText) + outcome.status.error().message + "\n" +
                                   std::string(currentClientStartedText) + "\n");
    }
  }
  install::LaunchCommand command = orFatal(install::localClient(root, values.settings.gameServer));
  (void)orFatal(install::startGame(command));  // not waited for; it outlives us
  return 0;
}

int syncMode(ProcessValues& values) {
  const std::string root = orFatal(install::gameRoot());
  SyncProgress progress(values.progress);
  sync::SyncOutcome outcome = sync::syncClient(values.mirrors, progress.sink(), root, [&progress](std::string_view line) {
    progress.clearLine();
    platform::writeStandardOutput(std::string(line) + "\n");
  });
  progress.end();
  if (!outcome.status) fatal(outcome.status.error());
  (void)orFatal(install::localClient(root, values.settings.gameServer));
  platform::writeStandardOutput("OK: " + root + ", обновлено файлов: " + std::to_string(outcome.count) + "\n");
  return 0;
}

}  // namespace halvek::app
