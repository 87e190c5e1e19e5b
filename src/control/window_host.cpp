#include "control/window_host.h"

#include <thread>

#include "base/names.h"
#include "base/task.h"
#include "base/paths.h"
#include "platform/browser.h"
#include "platform/files.h"
#include "platform/system_paths.h"

namespace halvek::control {
namespace {

// The window's own browser profile, or the empty text when the cache folder
// is unknown (the browser then keeps to its default profile).
std::string windowProfileFolder() {
  auto cache = platform::userCacheFolder();
  if (!cache) return {};
  return base::joinPath(base::joinPath(*cache, base::cacheFolderName), base::windowProfileFolderName);
}

std::vector<std::string> windowArguments(const std::string& browserAddress, const std::string& profile) {
  std::vector<std::string> arguments{
      "--app=" + browserAddress,
      "--window-size=1180,780",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-sync",
      "--disable-features=Translate",
      "--disable-extensions",
  };
  if (!profile.empty()) arguments.push_back("--user-data-dir=" + profile);
  return arguments;
}

}  // namespace

std::string findEdge() {
  for (const auto& place : platform::browserPlaces()) {
    if (place.folder.empty()) continue;
    std::string path = place.folder;
    for (const auto& element : place.below) path = base::joinPath(path, element);
    path = base::cleanPath(path);
    // Whatever is there counts; a wrong kind of file fails at the start instead.
    auto info = platform::fileInfo(path);
    if (info && info->type != platform::FileType::missing) return path;
  }
  return {};
}

bool startWindow(SessionState& session, const platform::ProcessSpec& command, const WatchTimes& times) {
  auto process = platform::Process::start(command);
  if (!process) return false;
  session.window.set(std::move(*process));
  // Without its waiter the window's end would go unseen; the inactivity watch
  // then ends the launcher once the page falls silent.
  if (!base::startTask([&session, times] { waitForWindow(session, times); })) {
    (void)base::startTask([&session, times] { watchPage(session, times.afterShortWindow, times.tick); });
  }
  return true;
}

Result<void> openBrowser(SessionState& session, const std::string& address, const WatchTimes& times) {
  const std::string profile = windowProfileFolder();
  // Command lines may be readable by other users, and the address's prefix is
  // the page's only secret: the browser is given what the system deems safe.
  auto target = platform::browserAddress(address, profile);
  if (!target) return fail(std::move(target.error()));
  if (std::string edge = findEdge(); !edge.empty()) {
    if (startWindow(session, {.program = edge, .arguments = windowArguments(*target, profile)}, times)) return {};
  }
  // No window of our own: only the page's silence can tell that it was closed.
  if (auto watched = base::startTask([&session, times] { watchPage(session, times.defaultBrowser, times.tick); });
      !watched) {
    return watched;
  }
  auto handOver = platform::Process::start(platform::defaultBrowserCommand(*target));
  if (!handOver) return fail(std::move(handOver.error()));
  // The hand-over program ends as soon as it has passed the address on; its
  // end is collected so that it leaves nothing behind.
  (void)base::startTask([process = std::move(*handOver)]() mutable { (void)process.wait(); });
  return {};
}

}  // namespace halvek::control
