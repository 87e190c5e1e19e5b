#include "app/process_values.h"

#include <utility>

#include "install/game_folder.h"
#include "platform/system_paths.h"
#include "selfupdate/update_feed.h"

namespace halvek::app {

sync::MirrorConfig mirrorConfig(const BuildSettings& settings) {
  return {
      .bases = settings.syncBases,
      .manifestName = settings.manifestName,
      .auth = settings.syncAuth,
      .transport = {.stallLimit = settings.stallLimit, .extraTrustFile = settings.extraCaFile},
  };
}

release::ChannelConfig channelConfig(const BuildSettings& settings) {
  return {.channel = settings.releaseChannel,
          .key = settings.releaseKey,
          .transport = {.stallLimit = settings.stallLimit, .extraTrustFile = settings.extraCaFile}};
}

release::InstallConfig installConfig(const BuildSettings& settings) {
  return {.channel = channelConfig(settings), .gameServer = settings.gameServer};
}

selfupdate::UpdateConfig updateConfig(const BuildSettings& settings, const LaunchSwitches& switches,
                                      Result<std::string> selfPath) {
  return {.launcherVersion = settings.launcherVersion, .updatedRun = switches.updatedRun, .selfPath = std::move(selfPath)};
}

ProcessValues::ProcessValues(const BuildSettings& settings, LaunchSwitches switches)
    : settings(settings), switches(std::move(switches)), selfPath(install::selfPath()), mirrors(mirrorConfig(settings)) {}

selfupdate::UpdateChannel ProcessValues::updateChannel() {
  if (!platform::launcherBuildsPublished()) return {.transport = mirrors.transport(), .bases = {}};
  return {.transport = mirrors.transport(), .bases = selfupdate::updateBases(settings.syncBases, settings.syncAuth)};
}

selfupdate::UpdateConfig ProcessValues::updateConfig() const {
  return app::updateConfig(settings, switches, selfPath);
}

}  // namespace halvek::app
