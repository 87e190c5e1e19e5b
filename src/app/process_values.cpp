/*
 * Turns the build settings into the config structs that the sync, release and self-update layers
 * take, and builds ProcessValues from the same settings. The free functions depend on their
 * arguments alone; the ProcessValues methods call them with the object's own members. Update
 * requests go through the mirror client's transport, so the update channel needs the mirrors to
 * exist first.
 */
#include "app/process_values.h"

#include <charconv>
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

namespace {

// A test kit's whole number of seconds above 0, else the shipped value.
template <typename Duration>
Duration secondsOr(const std::string& text, Duration shipped) {
  long long seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be the number: "30" gives 30 seconds, while "30s", "0", "-5", an empty
  // text or one too large for long long gives the shipped value.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds <= 0) return shipped;
  return std::chrono::duration_cast<Duration>(std::chrono::seconds(seconds));
}

}  // namespace

selfupdate::UpdateChannel updateChannel(const BuildSettings& settings, platform::HttpsTransport& transport) {
  return {.transport = transport,
          .bases = selfupdate::updateBases(settings.syncBases, settings.syncAuth),
          .readyLimit = secondsOr(settings.readyRecordLimitSeconds, selfupdate::readyRecordTimeLimit)};
}

// The settings are kept by reference and must outlive this object. Inside the parentheses
// `settings` is the parameter, not the member.
ProcessValues::ProcessValues(const BuildSettings& settings, LaunchSwitches switches)
    : settings(settings), switches(std::move(switches)), selfPath(install::selfPath()), mirrors(mirrorConfig(settings)) {}

selfupdate::UpdateChannel ProcessValues::updateChannel() {
  if (!platform::launcherBuildsPublished()) return {.transport = mirrors.transport(), .bases = {}};
  // The app:: is needed: inside the class the plain name finds this method, which takes no
  // arguments.
  return app::updateChannel(settings, mirrors.transport());
}

selfupdate::UpdateConfig ProcessValues::updateConfig() const {
  // selfPath is copied into the by-value parameter, so this can be called again; a failed lookup
  // travels along as its error.
  return app::updateConfig(settings, switches, selfPath);
}

}  // namespace halvek::app
