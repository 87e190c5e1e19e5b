// A test-only launcher for the restart tests: it runs the real update steps of
// the user-interface start (clean-up, then the update action and the restart)
// without the control page and its window. Settings come from the HALVEK_*
// variables, as in the test kit. Each run that does not restart appends two
// lines to the file named by HALVEK_HARNESS_RECORD once the clean-up is done:
// "updated-run=0|1 outcome=TEXT" and its working folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/arguments.h"
#include "app/process_values.h"
#include "app/settings.h"
#include "app/time_limits.h"
#include "control/progress.h"
#include "control/session_state.h"
#include "control/window_host.h"
#include "install/game_folder.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "selfupdate/self_update.h"
#include "selfupdate/update_feed.h"
#include "sync/mirror_client.h"

namespace {

using namespace halvek;

// The clean-up works in the background; the record waits for it, so that a
// test reading the record sees its result. The wait ends at the latest a
// minute after the clean-up has given up, which leaves its files in place.
void awaitCleanup(const std::string& self, std::chrono::milliseconds retryFor) {
  const auto deadline = std::chrono::steady_clock::now() + retryFor + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    auto old = platform::fileInfo(self + ".old");
    auto bad = platform::fileInfo(self + ".bad");
    if (old && bad && old->type == platform::FileType::missing && bad->type == platform::FileType::missing) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const app::LaunchSwitches switches = app::consumeSwitches(arguments);
  const app::BuildSettings& settings = app::settings();

  const install::RemovalRetries& retries = app::timeLimits().removal;
  selfupdate::cleanupUpdate(retries);
  sync::MirrorClient mirrors(app::mirrorConfig(settings));
  const selfupdate::UpdateChannel channel = app::updateChannel(settings, mirrors.transport());
  control::ProgressState progress;
  control::SessionState session;  // there is no window to hand over
  const Result<std::string> self = install::selfPath();  // found once, as the launcher does

  // The update action exists only in personal mode.
  Result<bool> updated = false;
  if (settings.personal == "yes") {
    updated = selfupdate::selfUpdate(channel, app::updateConfig(settings, switches, self), progress);
  }
  std::string outcome = updated ? (*updated ? "updated" : "none") : updated.error().message;
  if (updated && *updated) {
    // Returns only when it could not begin.
    auto restarted = selfupdate::restartSelf(self, [&session] { control::endWindowForRestart(session); });
    outcome = "restart failed: " + restarted.error().message;
  }

  if (self) awaitCleanup(*self, retries.attempts * retries.pause);
  if (auto record = platform::environmentVariable("HALVEK_HARNESS_RECORD")) {
    std::ofstream out(*record, std::ios::binary | std::ios::app);  // test paths are ASCII
    out << "updated-run=" << (switches.updatedRun ? 1 : 0) << " outcome=" << outcome << "\n"
        << std::filesystem::current_path().string() << "\n";
  }
  return 0;
}
