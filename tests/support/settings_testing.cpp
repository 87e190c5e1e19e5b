// Settings unit of the in-process tests: the shipped values, replaceable per test.
#include "support/scoped_settings.h"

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

ScopedSettings::~ScopedSettings() { current() = saved_; }

}  // namespace testing
}  // namespace halvek
