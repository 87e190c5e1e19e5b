#include "platform/console.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/windows/wide.h"

namespace halvek::platform {
namespace {

// A GUI program has no console; its standard handles are whatever the caller
// passed in (a file or pipe when redirected, nothing otherwise).
bool writeAll(DWORD which, std::string_view text) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    // A console shows bytes in its own code page: UTF-16 shows the Russian texts.
    const std::wstring wide = windows::widen(text);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 14));
      if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) return false;
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!text.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool writeStandardOutput(std::string_view text) { return writeAll(STD_OUTPUT_HANDLE, text); }
bool writeStandardError(std::string_view text) { return writeAll(STD_ERROR_HANDLE, text); }

bool standardErrorIsTerminal() {
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

void exitProcess(int status) { ::ExitProcess(static_cast<UINT>(status)); }

}  // namespace halvek::platform
