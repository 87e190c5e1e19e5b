#include "app/ui_mode.h"

#include <array>
#include <memory>
#include <thread>

#include "app/actions/personal_actions.h"
#include "app/actions/release_actions.h"
#include "app/fatal.h"
#include "app/time_limits.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/task.h"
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
std::string personalStartUp(const ProcessValues& values) {
  const LaunchSwitches& switches = values.switches;
  if (switches.movedFrom.empty() && !switches.updatedRun) {
    // The copy in the install folder carries on in our place.
    if (install::relocate()) platform::exitProcess(0);
  }
  selfupdate::cleanupUpdate(timeLimits().removal);
  if (!switches.movedFrom.empty()) {
    if (const auto& self = values.selfPath) {
      // A download left behind costs the player only disk space.
      (void)base::startTask([from = switches.movedFrom, self = *self] {
        install::removeMovedOriginal(from, self, timeLimits().removal);
      });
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

// Two lowercase digits per byte, high half first, between slashes: the bytes 0x3A 0x05 give
// "/3a05/". The 24 bytes of randomPrefix make 50 characters.
std::string controlPrefixOf(std::span<const std::uint8_t> bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string prefix = "/";
  for (std::uint8_t byte : bytes) {
    prefix += digits[byte >> 4];
    prefix += digits[byte & 0x0F];
  }
  return prefix + "/";
}

std::unique_ptr<control::PageActions> modeActions(ProcessValues& values, const std::string& gameRoot,
                                                  const std::string& cacheFolder) {
  if (values.personal()) return std::make_unique<PersonalActions>(values, gameRoot);
  return std::make_unique<ReleaseActions>(installConfig(values.settings),
                                          base::joinPath(cacheFolder, base::cacheFolderName));
}

void userInterfaceMode(ProcessValues& values) {
  // Known before anything else happens; the release actions keep their files there.
  const std::string cacheFolder = orFatal(platform::userCacheFolder());
  const std::string gameRoot = values.personal() ? personalStartUp(values) : std::string();

  control::ControlListener listener = orFatal(control::ControlListener::open());
  const std::string listenerAddress = listener.address();
  const std::string baseURL = "http://" + listenerAddress;
  const std::string controlPrefix = randomPrefix();
  // Serving lasts for the rest of the process: these are never destroyed.
  const std::unique_ptr<control::PageActions> actions = modeActions(values, gameRoot, cacheFolder);
  const control::ControlHandler handler(
      {.listenerAddress = listenerAddress,
       .controlPrefix = controlPrefix,
       .baseURL = baseURL,
       .gameRoot = gameRoot,
       .personal = values.personal()},
      {.session = values.session, .progress = values.progress, .operationLock = values.operationLock, .actions = *actions});

  const std::string address = baseURL + controlPrefix;
  platform::writeStandardOutput(address + "\n");
  if (auto opened = control::openBrowser(values.session, address, timeLimits().watch); !opened) fatal(opened.error());

  fatal(listener.serve([&handler](control::HttpResponse& response, const control::HttpRequest& request) {
    handler(response, request);
  }));
}

}  // namespace halvek::app
