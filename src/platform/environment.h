// Environment variables, as UTF-8 text on every system.
#pragma once

#include <optional>
#include <string>

namespace halvek::platform {

// The value of a variable, or nothing when it is not set.
std::optional<std::string> environmentVariable(const char* name);

// Sets or replaces a variable of this process; children started later inherit it.
void setEnvironmentVariable(const char* name, const std::string& value);
void unsetEnvironmentVariable(const char* name);

}  // namespace halvek::platform
