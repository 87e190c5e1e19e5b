#include "control/window_host.h"

#include <thread>

#include "base/names.h"
#include "base/paths.h"
#include "platform/browser.h"
#include "platform/files.h"
#include "platform/system_paths.h"

namespace halvek::control {
namespace {

std::vector<std::string> windowArguments(const std::string& address) {
  std::vector<std::string> arguments{
      "--app=" + address,
      "--window-size=1180,780",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-sync",
      "--disable-features=Translate",
      "--disable-extensions",
  };
  // Without a known cache folder the browser keeps to its default profile.
  if (auto cache = platform::userCacheFolder()) {
    arguments.push_back("--user-data-dir=" +
                        base::joinPath(base::joinPath(*cache, base::cacheFolderName), base::windowProfileFolderName));
  }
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
  std::thread([&session, times] { waitForWindow(session, times); }).detach();
  return true;
}

Result<void> openBrowser(SessionState& session, const std::string& address, const WatchTimes& times) {
  if (std::string edge = findEdge(); !edge.empty()) {
    if (startWindow(session, {.program = edge, .arguments = windowArguments(address)}, times)) return {};
  }
  // No window of our own: only the page's silence can tell that it was closed.
  std::thread([&session, times] { watchPage(session, times.defaultBrowser, times.tick); }).detach();
  auto handOver = platform::Process::start(platform::defaultBrowserCommand(address));
  if (!handOver) return fail(std::move(handOver.error()));
  return {};
}

}  // namespace halvek::control
