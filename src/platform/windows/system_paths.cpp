/*
 * Finds the launcher's own file, with links resolved, and the user's cache folder, and supplies
 * two fixed facts about the Windows launcher.
 */
#include "platform/system_paths.h"

#include <windows.h>

#include "platform/environment.h"
#include "platform/windows/wide.h"

namespace halvek::platform {

Result<std::string> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return fail("путь к программе: " + windows::errorText(::GetLastError()));
    // A cut-off path returns the full buffer size, so only a smaller n is a whole path. Otherwise
    // the buffer doubles, 260 to 520 to 1040, and the call is repeated.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Resolve links the way the file system sees them.
  HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(windows::narrow(path) + ": " + windows::errorText(::GetLastError()));
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  // On success n leaves out the terminator; when the buffer is too short it is the size needed, so
  // the second call has room.
  if (n >= final.size()) {
    final.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  }
  // Saved before CloseHandle, which may change the thread's last error.
  DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (n == 0) return fail(windows::narrow(path) + ": " + windows::errorText(error));
  // The UNC form is tested first below, since it also starts with the shorter prefix and would
  // otherwise come out as "UNC\server\share".
  final.resize(n);
  // "\\?\C:\..." back to the usual form; "\\?\UNC\server\share" to "\\server\share".
  if (final.starts_with(L"\\\\?\\UNC\\")) final = L"\\\\" + final.substr(8);
  else if (final.starts_with(L"\\\\?\\")) final = final.substr(4);
  return windows::narrow(final);
}

Result<std::string> userCacheFolder() {
  // An empty value counts as unset; otherwise paths built on it would lose their root.
  auto local = environmentVariable("LocalAppData");
  if (!local || local->empty()) return fail("%LocalAppData% не задана");
  return *local;
}

bool launcherBuildsPublished() { return true; }

std::string_view installedLauncherName() { return "Halvek.exe"; }

}  // namespace halvek::platform
