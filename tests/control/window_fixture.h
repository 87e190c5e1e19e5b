// Shared by the window host tests: environment changes that undo themselves,
// and the build's own helper programs.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace halvek::testing {

// Sets variables of this process for one scope; children started inside it
// inherit them. The earlier values come back afterwards.
using Variables = std::map<std::string, std::string>;

class ScopedVariables {
 public:
  explicit ScopedVariables(const Variables& values) {
    for (const auto& [name, value] : values) {
      saved_[name] = platform::environmentVariable(name.c_str());
      platform::setEnvironmentVariable(name.c_str(), value);
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) platform::setEnvironmentVariable(name.c_str(), *value);
      else platform::unsetEnvironmentVariable(name.c_str());
    }
  }
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Build paths are Unix paths; under wine they are reached through drive Z:.
inline std::string buildPath(std::string path) {
#ifdef _WIN32
  if (path.starts_with("/")) path = "Z:" + path;
#endif
  return path;
}

inline std::string fakeBrowserPath() { return buildPath(HALVEK_FAKE_BROWSER_PATH); }
inline std::string windowHarnessPath() { return buildPath(HALVEK_WINDOW_HARNESS_PATH); }

}  // namespace halvek::testing
