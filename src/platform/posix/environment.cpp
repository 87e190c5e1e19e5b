/*
 * Reads, sets and removes variables of this process's environment through the C library.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace halvek::platform {

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  // Unset gives nullopt; set but empty gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void setEnvironmentVariable(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

void unsetEnvironmentVariable(const char* name) { ::unsetenv(name); }

}  // namespace halvek::platform
