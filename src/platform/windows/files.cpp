#include "platform/files.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <utility>

#include "platform/windows/wide.h"

namespace halvek::platform {
namespace {

using windows::errorText;
using windows::narrow;
using windows::widen;

std::unexpected<Error> systemError(const std::string& path, DWORD code) {
  return fail(path + ": " + errorText(code));
}

std::unexpected<Error> lastError(const std::string& path) { return systemError(path, ::GetLastError()); }

bool notThere(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t valueOf(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// FILETIME counts 100 ns intervals since 1601-01-01.
std::int64_t unixNanoseconds(FILETIME time) {
  constexpr std::int64_t from1601To1970 = 116'444'736'000'000'000;
  std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                                 time.dwLowDateTime);
  return (ticks - from1601To1970) * 100;
}

std::int64_t sizeOf(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  ~OwnedHandle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Whether a reparse point is a link (symbolic link or junction) rather than,
// say, a placeholder of a cloud file that reads like an ordinary file.
bool isLink(const std::wstring& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

Result<void> writeAll(HANDLE file, const std::string& path, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return lastError(path);
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<void> closeFile(HANDLE file, const std::string& path) {
  if (!::CloseHandle(file)) return lastError(path);
  return {};
}

}  // namespace

Result<FileInfo> fileInfo(const std::string& path) {
  // Opening follows links; asking for no access rights works on folders too
  // (with backup semantics) and on files that others hold open.
  OwnedHandle file(::CreateFileW(widen(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    if (notThere(code)) return FileInfo{};
    return systemError(path, code);
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return FileInfo{.type = FileType::other};
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(file.get(), &data)) return lastError(path);
  bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return FileInfo{
      .type = folder ? FileType::folder : FileType::regular,
      .size = folder ? 0 : sizeOf(data.nFileSizeHigh, data.nFileSizeLow),
      .modifiedNanoseconds = unixNanoseconds(data.ftLastWriteTime),
  };
}

Result<FileInfo> linkInfo(const std::string& path) {
  std::wstring name = widen(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = ::GetLastError();
    if (notThere(code)) return FileInfo{};
    return systemError(path, code);
  }
  FileType type = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::folder : FileType::regular;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLink(name)) type = FileType::link;
  return FileInfo{
      .type = type,
      .size = type == FileType::regular ? sizeOf(data.nFileSizeHigh, data.nFileSizeLow) : 0,
      .modifiedNanoseconds = unixNanoseconds(data.ftLastWriteTime),
  };
}

Result<void> createFolders(const std::string& path, unsigned mode) {
  auto info = fileInfo(path);
  if (!info) return fail(info.error());
  if (info->type == FileType::folder) return {};
  if (info->type != FileType::missing) return systemError(path, ERROR_DIRECTORY);

  std::wstring name = widen(path);
  while (name.size() > 1 && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  auto cut = name.find_last_of(L"\\/");
  if (cut != std::wstring::npos) {
    std::wstring parent = name.substr(0, cut);
    // "C:" alone or a root is not made; everything below it is.
    if (!parent.empty() && parent.back() != L':') {
      if (auto made = createFolders(narrow(parent), mode); !made) return made;
    }
  }
  if (::CreateDirectoryW(name.c_str(), nullptr)) return {};
  DWORD code = ::GetLastError();
  // Someone else may have made it in the meantime; that is as good.
  if (auto again = fileInfo(path); again && again->type == FileType::folder) return {};
  return systemError(path, code);
}

Result<void> renameReplacing(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail("rename " + from + " to " + to + ": " + errorText(::GetLastError()));
  }
  return {};
}

Result<bool> removeFile(const std::string& path) {
  if (::DeleteFileW(widen(path).c_str())) return true;
  DWORD code = ::GetLastError();
  if (notThere(code)) return false;
  return systemError(path, code);
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  std::wstring pattern = widen(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  std::vector<std::string> names;
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return names;  // a drive root without entries
    return systemError(path, code);
  }
  DWORD code = ERROR_SUCCESS;
  do {
    std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (::FindNextFileW(find, &data));
  code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return systemError(path, code);
  return names;
}

Result<std::string> readEntireFile(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  std::string content;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

Result<void> writeFileInPlace(const std::string& path, std::string_view content, unsigned) {
  HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError(path);
  auto written = writeAll(file, path, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  auto closed = closeFile(file, path);
  if (!written) return written;
  return closed;
}

// ---------------------------------------------------------------------------

InputFile::InputFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, noHandle)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != noHandle) ::CloseHandle(handleOf(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, noHandle);
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ != noHandle) ::CloseHandle(handleOf(handle_));
}

Result<InputFile> InputFile::open(const std::string& path) {
  // Others may go on writing, renaming or removing while it is read.
  HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError(path);
  return InputFile(path, valueOf(file));
}

Result<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD n = 0;
  if (!::ReadFile(handleOf(handle_), buffer.data(), chunk, &n, nullptr)) return lastError(path_);
  return n;
}

// ---------------------------------------------------------------------------

TemporaryFile::TemporaryFile(std::string path, std::intptr_t handle)
    : path_(std::move(path)), handle_(handle) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, InputFile::noHandle)),
      committed_(std::exchange(other.committed_, true)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, InputFile::noHandle);
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() noexcept {
  if (handle_ != InputFile::noHandle) ::CloseHandle(handleOf(std::exchange(handle_, InputFile::noHandle)));
  if (!committed_) ::DeleteFileW(widen(path_).c_str());
  committed_ = true;
}

Result<TemporaryFile> TemporaryFile::create(const std::string& folder, std::string_view prefix) {
  std::string base = folder;
  if (!base.empty() && !base.ends_with('\\') && !base.ends_with('/')) base += '\\';
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::uint64_t random = 0;
    NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) return fail("random source: error " + std::to_string(static_cast<unsigned long>(status)));
    std::string path = base + std::string(prefix) + std::to_string(random);
    // Sharing delete lets the file be renamed or removed by path while open.
    HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return TemporaryFile(std::move(path), valueOf(file));
    DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return systemError(path, code);
  }
  return systemError(base + std::string(prefix) + "*", ERROR_FILE_EXISTS);
}

Result<void> TemporaryFile::write(std::span<const std::uint8_t> bytes) {
  if (handle_ == InputFile::noHandle) return systemError(path_, ERROR_INVALID_HANDLE);
  return writeAll(handleOf(handle_), path_, bytes);
}

Result<void> TemporaryFile::close() {
  if (handle_ == InputFile::noHandle) return {};
  return closeFile(handleOf(std::exchange(handle_, InputFile::noHandle)), path_);
}

Result<void> TemporaryFile::setMode(unsigned) { return {}; }

Result<void> TemporaryFile::commitAs(const std::string& target) {
  if (committed_) return systemError(path_, ERROR_FILE_NOT_FOUND);
  if (auto closed = close(); !closed) return closed;
  if (auto renamed = renameReplacing(path_, target); !renamed) return renamed;
  committed_ = true;
  return {};
}

Result<void> setModifiedTime(const std::string& path, std::int64_t nanoseconds) {
  constexpr std::int64_t from1601To1970 = 116'444'736'000'000'000;
  const auto ticks = static_cast<std::uint64_t>(nanoseconds / 100 + from1601To1970);
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  OwnedHandle file(::CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return lastError(path);
  if (!::SetFileTime(file.get(), nullptr, nullptr, &time)) return lastError(path);
  return {};
}

}  // namespace halvek::platform
