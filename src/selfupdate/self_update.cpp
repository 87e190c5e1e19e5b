#include "selfupdate/self_update.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "base/names.h"
#include "base/task.h"
#include "install/game_folder.h"
#include "base/paths.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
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

Result<bool> selfUpdate(const UpdateChannel& channel, const UpdateConfig& config, base::ProgressSink& progress) {
  // A launcher just restarted into does not look again in the same run.
  if (config.updatedRun) return false;
  if (channel.bases.empty()) return false;
  auto current = parseVersion(config.launcherVersion);
  if (!current || *current == 0) return false;

  progress.setPhase(checkingVersionPhase);
  auto info = fetchReady(channel);
  if (!info) return fail(info.error());
  if (!needUpdate(*current, *info, info->SHA256)) return false;
  if (!config.selfPath) return fail(config.selfPath.error());
  return applyUpdateAt(channel, progress, *config.selfPath, *info);
}

Result<void> restartSelf(const Result<std::string>& self, const std::function<void()>& endWindow) {
  if (!self) return fail(self.error());
  endWindow();

  platform::ProcessSpec spec{
      .program = *self,
      .arguments = {std::string(base::updatedSwitch)},
      .workingFolder = base::folderOf(*self),
      .standardOutputFile = {},  // the null device
      .standardErrorFile = {},
  };
  auto started = platform::Process::start(spec);
  if (started) platform::exitProcess(0);

  // The new build cannot run: keep it aside for the next start to remove and
  // put the previous build back. The status alone would not tell a caller
  // why this run ended.
  std::string why = std::string(restartFailedText) + started.error().message;
  const std::string bad = *self + std::string(badSuffix);
  if (auto setAside = platform::renameReplacing(*self, bad); !setAside) {
    why += "; " + setAside.error().message;
  } else if (auto restored = platform::renameReplacing(*self + std::string(oldSuffix), *self); !restored) {
    why += "; " + restored.error().message;
  }
  platform::writeStandardError(why + "\n");
  platform::exitProcess(1);
}

void cleanupUpdate(const install::RemovalRetries& retries) {
  auto self = install::selfPath();
  if (!self) return;
  // Usually nothing holds these files any more: one attempt here removes them
  // before even a short run ends. The previous process may still hold them
  // for a few seconds; then the removal retries on its own and is never
  // waited for (and is tried again next start).
  for (std::string_view suffix : {oldSuffix, badSuffix}) {
    std::string path = *self + std::string(suffix);
    if (platform::removeFile(path)) continue;
    (void)base::startTask([path = std::move(path), retries] { install::removeLater(path, retries); });
  }
}

}  // namespace halvek::selfupdate
