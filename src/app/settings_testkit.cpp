// Settings unit of the test kit: each setting may be replaced at start-up by the
// environment variable named like its CMake variable; unset keeps the shipped value.
#include "app/settings.h"
#include "platform/environment.h"

#include <charconv>

namespace halvek::app {
namespace {

void override(std::string& value, const char* name) {
  if (auto text = platform::environmentVariable(name)) value = *text;
}

BuildSettings fromEnvironment() {
  BuildSettings s = shippedSettings();
  override(s.personal, "HALVEK_PERSONAL");
  override(s.syncBases, "HALVEK_SYNC_BASES");
  override(s.manifestName, "HALVEK_MANIFEST_NAME");
  override(s.launcherVersion, "HALVEK_LAUNCHER_VERSION");
  override(s.releaseChannel, "HALVEK_RELEASE_CHANNEL");
  override(s.releaseKey, "HALVEK_RELEASE_KEY");
  override(s.syncAuth, "HALVEK_SYNC_AUTH");
  override(s.gameServer, "HALVEK_GAME_SERVER");
  override(s.extraCaFile, "HALVEK_CA_FILE");
  override(s.heldFileRetrySeconds, "HALVEK_HELD_FILE_RETRY_SECONDS");
  override(s.readyRecordLimitSeconds, "HALVEK_READY_RECORD_LIMIT_SECONDS");
  if (auto text = platform::environmentVariable("HALVEK_STALL_SECONDS")) {
    int seconds = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (error == std::errc() && end == text->data() + text->size() && seconds > 0) {
      s.stallLimit = std::chrono::seconds{seconds};
    }
  }
  return s;
}

}  // namespace

const BuildSettings& settings() {
  static const BuildSettings fromStart = fromEnvironment();
  return fromStart;
}

}  // namespace halvek::app
