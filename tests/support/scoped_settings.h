#pragma once

#include <functional>

#include "app/settings.h"

namespace halvek::testing {

// Changes the build settings that in-process code sees, for one scope.
class ScopedSettings {
 public:
  explicit ScopedSettings(const std::function<void(app::BuildSettings&)>& change);
  ~ScopedSettings();
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

 private:
  app::BuildSettings saved_;
};

}  // namespace halvek::testing
