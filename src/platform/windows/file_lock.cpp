#include "platform/file_lock.h"

#include <windows.h>

#include <utility>

#include "platform/common/file_handle.h"
#include "platform/windows/wide.h"

namespace halvek::platform {
namespace {

std::unexpected<Error> systemError(const std::string& path, DWORD code) {
  return fail(path + ": " + windows::errorText(code));
}

// Opened sharing nothing: while the handle is open no other process can open
// the file at all, so the lock holds from the moment the file exists. A name
// that is not UTF-8 opens nothing (ERROR_INVALID_NAME).
HANDLE openUnshared(const std::string& path, DWORD disposition) {
  auto name = windows::fileSystemPath(path);
  if (!name) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

}  // namespace halvek::platform

namespace halvek::platform::native {

Result<std::optional<Handle>> createHeldLock(const std::string& path) {
  HANDLE file = openUnshared(path, CREATE_NEW);
  if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<Handle>(file);
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::nullopt;
  return systemError(path, code);
}

}  // namespace halvek::platform::native

namespace halvek::platform {

Result<std::optional<LockFile>> LockFile::takeOver(const std::string& path) {
  HANDLE file = openUnshared(path, OPEN_EXISTING);
  if (file != INVALID_HANDLE_VALUE) return LockFile(path, reinterpret_cast<std::intptr_t>(file));
  const DWORD code = ::GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_FILE_NOT_FOUND || code == ERROR_ACCESS_DENIED) {
    return std::nullopt;
  }
  return systemError(path, code);
}

void LockFile::release() noexcept {
  if (handle_ == noHandle) return;
  HANDLE file = reinterpret_cast<HANDLE>(std::exchange(handle_, noHandle));
  // Marked for removal through the handle, so the file goes as the lock does.
  FILE_DISPOSITION_INFO disposition{.DeleteFile = TRUE};
  ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  ::CloseHandle(file);
}

}  // namespace halvek::platform
