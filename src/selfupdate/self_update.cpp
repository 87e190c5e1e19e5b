#include "selfupdate/self_update.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "app/arguments.h"
#include "app/settings.h"
#include "control/progress.h"
#include "install/game_folder.h"
#include "install/paths.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "selfupdate/restart.h"
#include "selfupdate/update_feed.h"
#include "selfupdate/update_install.h"

namespace halvek::selfupdate {
namespace {

std::optional<std::int64_t> parseVersion(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

Result<bool> selfUpdate() {
  // A launcher just restarted into does not look again in the same run.
  if (app::launchSwitches().updatedRun) return false;
  if (!app::personalMode()) return false;
  if (updateBases().empty()) return false;
  auto current = parseVersion(app::settings().launcherVersion);
  if (!current || *current == 0) return false;

  control::progressState().setPhase(checkingVersionPhase);
  auto info = fetchReady();
  if (!info) return fail(info.error());
  if (!needUpdate(*current, *info, info->SHA256)) return false;
  return applyUpdate(*info);
}

void endWindowForRestart(app::WindowProcess& window, const app::OneShotSignal& closed) {
  app::restarting().store(1);
  if (!window.isSet()) return;
  window.terminate();
  (void)closed.waitFor(windowCloseLimit);
  std::this_thread::sleep_for(afterWindowPause);
}

Result<void> restartSelf() {
  auto self = install::selfPath();
  if (!self) return fail(self.error());
  endWindowForRestart(app::windowProcess(), app::windowClosed());

  platform::ProcessSpec spec{
      .program = *self,
      .arguments = {"--updated"},
      .workingFolder = install::folderOf(*self),
      .standardOutputFile = {},  // the null device
      .standardErrorFile = {},
  };
  if (auto started = platform::Process::start(spec); started) platform::exitProcess(0);

  // The new build cannot run: keep it aside for the next start to remove and
  // put the previous build back.
  const std::string bad = *self + std::string(badSuffix);
  if (platform::renameReplacing(*self, bad)) {
    (void)platform::renameReplacing(*self + std::string(oldSuffix), *self);
  }
  platform::exitProcess(1);
}

void cleanupUpdate() {
  auto self = install::selfPath();
  if (!self) return;
  // The previous process may still hold these files for a few seconds; the
  // removals retry on their own and are never waited for.
  for (std::string_view suffix : {oldSuffix, badSuffix}) {
    std::thread([path = *self + std::string(suffix)] { install::removeLater(path); }).detach();
  }
}

}  // namespace halvek::selfupdate
