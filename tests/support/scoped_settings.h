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

namespace halvek::testing {

// Lets in-process HTTPS requests trust the test mirrors' CA (natively through
// the extra trust file; the Windows build trusts it through the wine prefix).
// Call before the first request of the test program; it stays for the program.
void trustTestMirrors();

}  // namespace halvek::testing
