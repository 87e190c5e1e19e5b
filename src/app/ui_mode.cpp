#include "app/ui_mode.h"

#include <array>
#include <mutex>
#include <thread>

#include "app/arguments.h"
#include "app/fatal.h"
#include "app/settings.h"
#include "control/control_handler.h"
#include "control/control_server.h"
#include "control/window_host.h"
#include "install/game_folder.h"
#include "install/relocation.h"
#include "platform/console.h"
#include "platform/secure_random.h"
#include "platform/system_paths.h"
#include "selfupdate/self_update.h"

namespace halvek::app {
namespace {

// The start-up steps that only personal mode has; returns the game root.
std::string personalStartUp() {
  const LaunchSwitches& switches = launchSwitches();
  if (switches.movedFrom.empty() && !switches.updatedRun) {
    // The copy in the install folder carries on in our place.
    if (install::relocate()) platform::exitProcess(0);
  }
  selfupdate::cleanupUpdate();
  if (!switches.movedFrom.empty()) {
    if (auto self = install::selfPath()) {
      std::thread(install::removeMovedOriginal, switches.movedFrom, std::move(*self)).detach();
    }
  }
  return orFatal(install::gameRoot());
}

std::string randomPrefix() {
  std::array<std::uint8_t, 24> bytes{};
  if (auto drawn = platform::secureRandom(bytes); !drawn) fatal(drawn.error());
  return controlPrefixOf(bytes);
}

}  // namespace

std::string controlPrefixOf(std::span<const std::uint8_t> bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string prefix = "/";
  for (std::uint8_t byte : bytes) {
    prefix += digits[byte >> 4];
    prefix += digits[byte & 0x0F];
  }
  return prefix + "/";
}

void userInterfaceMode() {
  const std::string cacheFolder = orFatal(platform::userCacheFolder());
  const std::string gameRoot = personalMode() ? personalStartUp() : std::string();

  control::ControlListener listener = orFatal(control::ControlListener::open());
  const std::string listenerAddress = listener.address();
  const std::string baseURL = "http://" + listenerAddress;
  const std::string controlPrefix = randomPrefix();
  // Only ever tried, never waited for; lives as long as serving, the rest of the process.
  static std::mutex opLock;

  control::ControlValues values{listenerAddress, controlPrefix, baseURL, gameRoot, cacheFolder};
  control::PageAction actions = control::modeActions(values);
  control::ControlHandler handler(std::move(values), opLock, std::move(actions));

  const std::string address = baseURL + controlPrefix;
  platform::writeStandardOutput(address + "\n");
  if (auto opened = control::openBrowser(address); !opened) fatal(opened.error());

  fatal(listener.serve([&handler](control::HttpResponse& response, const control::HttpRequest& request) {
    handler(response, request);
  }));
}

}  // namespace halvek::app
