// Settings unit of the test kit: each setting may be replaced at start-up by the
// environment variable named like its CMake variable; unset keeps the shipped value.
#include <charconv>

#include "app/settings.h"
#include "app/time_limits.h"
#include "platform/environment.h"

#include <charconv>

namespace halvek::app {
namespace {

void override(std::string& value, const char* name) {
  if (auto text = platform::environmentVariable(name)) value = *text;
}

BuildSettings fromEnvironment() {
  // A copy, so that the shipped values stay as they were and remain the fallback for each variable
  // that is unset.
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
  override(s.readyRecordLimitSeconds, "HALVEK_READY_RECORD_LIMIT_SECONDS");
  if (auto text = platform::environmentVariable("HALVEK_STALL_SECONDS")) {
    int seconds = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    // Three conditions guard the limit: the text parsed, nothing was left over, and the number is
    // above 0. "20" gives 20 seconds; "20s", "0" or a number beyond int keeps the shipped limit.
    if (error == std::errc() && end == text->data() + text->size() && seconds > 0) {
      s.stallLimit = std::chrono::seconds{seconds};
    }
  }
  return s;
}

// A decimal count; anything else keeps the shipped value.
template <class Number>
void overrideCount(Number& value, const char* name) {
  auto text = platform::environmentVariable(name);
  if (!text) return;
  // Parsed into a local first: from_chars reads "12x" as 12 and stops at the x, and value must not
  // change then.
  Number parsed{};
  const char* end = text->data() + text->size();
  if (auto [at, error] = std::from_chars(text->data(), end, parsed); error == std::errc() && at == end) value = parsed;
}

void overrideMilliseconds(std::chrono::milliseconds& value, const char* name) {
  // from_chars reads integers, not durations, so the count is taken out and put back. With the
  // variable unset, 250 ms goes out as 250 and returns as 250 ms.
  auto count = value.count();
  overrideCount(count, name);
  value = std::chrono::milliseconds(count);
}

TimeLimits limitsFromEnvironment() {
  // Starts from the member defaults, the same values the shipped executable uses.
  TimeLimits limits;
  overrideMilliseconds(limits.watch.shortWindow, "HALVEK_SHORT_WINDOW_MS");
  overrideMilliseconds(limits.watch.afterShortWindow, "HALVEK_AFTER_SHORT_WINDOW_MS");
  overrideMilliseconds(limits.watch.defaultBrowser, "HALVEK_DEFAULT_BROWSER_MS");
  overrideMilliseconds(limits.watch.tick, "HALVEK_WATCH_TICK_MS");
  overrideCount(limits.removal.attempts, "HALVEK_REMOVAL_ATTEMPTS");
  return limits;
}

}  // namespace

const BuildSettings& settings() {
  // Initialised on the first call, once even with several threads calling. Later changes to the
  // environment have no effect, and references handed out stay valid.
  static const BuildSettings fromStart = fromEnvironment();
  return fromStart;
}

const TimeLimits& timeLimits() {
  // Has its own first call, separate from that of settings(), and reads its variables then.
  static const TimeLimits fromStart = limitsFromEnvironment();
  return fromStart;
}

}  // namespace halvek::app
