// The values that exist once per process, made by the entry point before any
// other task and never destroyed, so that tasks abandoned at exit may still
// use them; and the config structs the layers below take from the settings.
#pragma once

#include <chrono>
#include <mutex>

#include "app/arguments.h"
#include "app/settings.h"
#include "control/progress.h"
#include "control/session_state.h"
#include "release/install.h"
#include "selfupdate/self_update.h"
#include "sync/mirror_client.h"

namespace halvek::app {

sync::MirrorConfig mirrorConfig(const BuildSettings& settings);
release::ChannelConfig channelConfig(const BuildSettings& settings);
release::InstallConfig installConfig(const BuildSettings& settings);
selfupdate::UpdateConfig updateConfig(const BuildSettings& settings, const LaunchSwitches& switches,
                                      Result<std::string> selfPath);
// The update channel of these settings, whatever the platform says of published builds.
selfupdate::UpdateChannel updateChannel(const BuildSettings& settings, platform::HttpsTransport& transport);

// Each member says who uses it from which task; the object itself is only
// ever reached by reference.
struct ProcessValues {
  ProcessValues(const BuildSettings& settings, LaunchSwitches switches);
  ProcessValues(const ProcessValues&) = delete;
  ProcessValues& operator=(const ProcessValues&) = delete;

  bool personal() const { return personalMode(settings); }
  // The update bases of the mirrors where this system has published builds;
  // none otherwise, so that an update asks nothing.
  selfupdate::UpdateChannel updateChannel();
  selfupdate::UpdateConfig updateConfig() const;

  const BuildSettings& settings;
  const LaunchSwitches switches;
  const Result<std::string> selfPath;  // the running executable, found once at start-up
  sync::MirrorClient mirrors;        // the remembered mirror and the pooled transport
  control::ProgressState progress;   // the progress record
  control::SessionState session;     // the window process, restart flag, last-seen
  std::mutex operationLock;          // held by one page action at a time; only ever tried
};

}  // namespace halvek::app
