// Settings unit of the in-process tests: the shipped values, replaceable per test.
#include "support/scoped_settings.h"

#include "app/time_limits.h"

#include "support/mirror_rule.h"

namespace halvek {
namespace {

app::BuildSettings& current() {
  static app::BuildSettings values = app::shippedSettings();
  return values;
}

}  // namespace

const app::BuildSettings& app::settings() { return current(); }

// In process, the launcher's own limits are the shipped ones.
const app::TimeLimits& app::timeLimits() {
  static const TimeLimits shipped;
  return shipped;
}

namespace testing {

ScopedSettings::ScopedSettings(const std::function<void(app::BuildSettings&)>& change)
    : saved_(current()) {
  change(current());
}

ScopedSettings::~ScopedSettings() {
  // The trust file is read once by the transport; it outlives any scope.
  std::string trust = current().extraCaFile;
  current() = saved_;
  current().extraCaFile = trust;
}

void trustTestMirrors() {
#ifndef _WIN32
  current().extraCaFile = testCaCertificate();
#endif
}

}  // namespace testing
}  // namespace halvek
