#include "platform/file_lock.h"

#include <windows.h>

#include <utility>

#include "platform/common/file_handle.h"
#include "platform/windows/wide.h"

namespace halvek::platform {
namespace {

constexpr std::intptr_t noHandle = -1;

std::unexpected<Error> systemError(const std::string& path, DWORD code) {
  return fail(path + ": " + windows::errorText(code));
}

// Opened sharing nothing: while the handle is open no other process can open
// the file at all, so the lock holds from the moment the file exists.
HANDLE openUnshared(const std::string& path, DWORD disposition) {
  return ::CreateFileW(windows::fileSystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Result<LockFile> LockFile::create(const std::string& folder, std::string_view prefix) {
  const std::string base = native::folderPrefix(folder) + std::string(prefix);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    auto random = native::randomForName();
    if (!random) return fail(random.error());
    std::string path = base + std::to_string(*random);
    HANDLE file = openUnshared(path, CREATE_NEW);
    if (file != INVALID_HANDLE_VALUE) return LockFile(std::move(path), reinterpret_cast<std::intptr_t>(file));
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return systemError(path, code);
  }
  return native::errorAt(base + "*", native::faults.nameTaken);
}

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

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, noHandle)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, noHandle);
  }
  return *this;
}

LockFile::~LockFile() { release(); }

}  // namespace halvek::platform
