#include "platform/browser.h"

#include "platform/environment.h"

namespace halvek::platform {
namespace {

// The Chromium-family browsers that take Edge's window arguments, by preference.
const char* const browserNames[] = {"microsoft-edge", "chromium", "google-chrome"};

std::vector<std::string> searchPath() {
  std::vector<std::string> folders;
  const std::string path = environmentVariable("PATH").value_or("");
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = path.find(':', at);
    folders.push_back(path.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return folders;
}

}  // namespace

std::vector<BrowserPlace> browserPlaces() {
  const std::vector<std::string> folders = searchPath();
  std::vector<BrowserPlace> places;
  for (const char* name : browserNames) {
    for (const auto& folder : folders) places.push_back({folder, {name}});
  }
  return places;
}

ProcessSpec defaultBrowserCommand(const std::string& address) {
  return ProcessSpec{.program = "xdg-open", .arguments = {address}};
}

}  // namespace halvek::platform
