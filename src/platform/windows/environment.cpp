/*
 * Reads, sets and removes variables of this process's environment, turning UTF-8 names and values
 * into UTF-16 for the system and back.
 */
#include "platform/environment.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace halvek::platform {

std::optional<std::string> environmentVariable(const char* name) {
  std::wstring wideName = windows::widen(name);
  DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first size counts the terminating null, the second result does not: for "abc" they are 4
  // and 3, so the resize drops it.
  std::wstring value(size, L'\0');
  DWORD written = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(written);
  return windows::narrow(value);
}

void setEnvironmentVariable(const char* name, const std::string& value) {
  ::SetEnvironmentVariableW(windows::widen(name).c_str(), windows::widen(value).c_str());
}

void unsetEnvironmentVariable(const char* name) {
  ::SetEnvironmentVariableW(windows::widen(name).c_str(), nullptr);
}

}  // namespace halvek::platform
