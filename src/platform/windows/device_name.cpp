#include "platform/device_name.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace halvek::platform {

// Windows 10 resolves "con.txt" to \\.\con, Windows 11 to a file in the
// current folder: the system's answer is the only reliable one.
bool namesDevice(std::string_view element) {
  const std::wstring name = windows::widen(element);
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetFullPathNameW(name.c_str(), MAX_PATH, buffer, nullptr);
  if (length == 0 || length >= MAX_PATH) {
    // Cannot be resolved in a short buffer: a long name is no device, a
    // failure is treated as one to stay on the safe side.
    return length == 0;
  }
  return std::wstring_view(buffer, length).starts_with(L"\\\\.\\");
}

}  // namespace halvek::platform
