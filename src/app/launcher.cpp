#include "app/launcher.h"

#include "app/arguments.h"
#include "app/fatal.h"
#include "app/process_values.h"
#include "app/settings.h"
#include "app/ui_mode.h"
#include "app/windowless_modes.h"
#include "platform/console.h"
#include "release/channel.h"
#include "status/server_status.h"

namespace halvek::app {
namespace {

// The line goes to standard output; when that cannot take it (missing, or
// its reader gone), to standard error, so that status 1 never comes alone.
int diagnose(const BuildSettings& settings) {
  auto status = status::serverStatus(settings.gameServer);
  const std::string line = (status ? *status : status.error().message) + "\n";
  if (!platform::writeStandardOutput(line)) platform::writeStandardError(line);
  return status ? 0 : 1;
}

// Made only for the modes that use them (the mirror transport starts a task
// of its own), and never destroyed: tasks abandoned at exit may still use them.
ProcessValues& valuesForTheRestOfTheProcess(const BuildSettings& settings, LaunchSwitches switches) {
  return *new ProcessValues(settings, std::move(switches));
}

// Silent on success: the record is checked and dropped.
int verifyRelease(const BuildSettings& settings) {
  if (auto verified = release::latest(channelConfig(settings)); !verified) fatal(verified.error());
  return 0;
}

}  // namespace

int launcherMain(std::vector<std::string> arguments) {
  const BuildSettings& buildSettings = settings();  // the test kit takes its settings now, at start-up
  LaunchSwitches switches = consumeSwitches(arguments);
  switch (chooseMode(arguments, personalMode(buildSettings))) {
    case Mode::diagnose:
      return diagnose(buildSettings);
    case Mode::play:
      return playMode(valuesForTheRestOfTheProcess(buildSettings, std::move(switches)));
    case Mode::sync:
      return syncMode(valuesForTheRestOfTheProcess(buildSettings, std::move(switches)));
    case Mode::verify:
      return verifyRelease(buildSettings);
    case Mode::userInterface:
      userInterfaceMode(valuesForTheRestOfTheProcess(buildSettings, std::move(switches)));
    case Mode::none:
      return 0;
  }
  return 0;
}

}  // namespace halvek::app
