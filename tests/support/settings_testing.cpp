// Settings unit of the in-process tests: the shipped values, replaceable per test.
#include "support/scoped_settings.h"

#include "support/mirror_rule.h"

namespace halvek {
namespace {

app::BuildSettings& current() {
  static app::BuildSettings values = app::shippedSettings();
  return values;
}

}  // namespace

const app::BuildSettings& app::settings() { return current(); }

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
