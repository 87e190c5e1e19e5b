#include "app/process_values.h"

#include <utility>

#include "selfupdate/update_feed.h"

namespace halvek::app {

sync::MirrorConfig mirrorConfig(const BuildSettings& settings) {
  return {
      .bases = settings.syncBases,
      .manifestName = settings.manifestName,
      .auth = settings.syncAuth,
      .transport = {.extraTrustFile = settings.extraCaFile},
  };
}

selfupdate::UpdateConfig updateConfig(const BuildSettings& settings, const LaunchSwitches& switches) {
  return {.launcherVersion = settings.launcherVersion, .updatedRun = switches.updatedRun};
}

ProcessValues::ProcessValues(const BuildSettings& settings, LaunchSwitches switches)
    : settings(settings), switches(std::move(switches)), mirrors(mirrorConfig(settings)) {}

selfupdate::UpdateChannel ProcessValues::updateChannel() {
  return {.transport = mirrors.transport(), .bases = selfupdate::updateBases(settings.syncBases, settings.syncAuth)};
}

}  // namespace halvek::app
