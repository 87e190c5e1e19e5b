#include "platform/files.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/common/file_handle.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/wide.h"

namespace halvek::platform {
namespace {

using windows::errorText;
using windows::OwnedHandle;
using windows::narrow;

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

// Whether a reparse point is a link (symbolic link or junction) rather than,
// say, a placeholder of a cloud file that reads like an ordinary file.
bool isLink(const std::wstring& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

// A drive or UNC path in extended form: a name in a file system, not a device
// or another namespace of the object manager.
bool fileSystemName(const std::wstring& name) {
  if (name.starts_with(L"\\\\?\\UNC\\")) return true;
  return name.size() >= 7 && name.starts_with(L"\\\\?\\") && name[5] == L':' && name[6] == L'\\' &&
         ((name[4] >= L'A' && name[4] <= L'Z') || (name[4] >= L'a' && name[4] <= L'z'));
}

// The lookup through a handle: follows every link to its end and tells a file
// on disk from a device or pipe.
Result<FileInfo> openedInfo(const std::string& path, const std::wstring& name) {
  // Asking for no access rights works on folders too (with backup semantics)
  // and on files that others hold open.
  OwnedHandle file(::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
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

}  // namespace

Result<FileInfo> fileInfo(const std::string& path) {
  // The check pass makes one lookup per client file, so the common case is
  // one call that opens nothing: a name in a file system that is no reparse
  // point has no link to follow, and its attributes are the file's own (an
  // open, a query and a close cost many times more, under wine most of all).
  // A reparse point, a device and an empty file (how a pipe or device node
  // shows under wine) go through a handle, as does any failure other than
  // nothing being there, so that its error text is the one the open reports.
  auto converted = windows::fileSystemPath(path);
  if (!converted) return fail(converted.error());
  const std::wstring& name = *converted;
  if (fileSystemName(name)) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
      const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const std::int64_t size = folder ? 0 : sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && (folder || size > 0)) {
        return FileInfo{
            .type = folder ? FileType::folder : FileType::regular,
            .size = size,
            .modifiedNanoseconds = unixNanoseconds(data.ftLastWriteTime),
        };
      }
    } else if (notThere(::GetLastError())) {
      return FileInfo{};
    }
  }
  return openedInfo(path, name);
}

Result<FileInfo> linkInfo(const std::string& path) {
  auto converted = windows::fileSystemPath(path);
  if (!converted) return fail(converted.error());
  const std::wstring& name = *converted;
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

Result<void> renameReplacing(const std::string& from, const std::string& to) {
  auto source = windows::fileSystemPath(from);
  if (!source) return fail(source.error());
  auto target = windows::fileSystemPath(to);
  if (!target) return fail(target.error());
  if (!::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail("не удалось переименовать " + from + " в " + to + ": " + errorText(::GetLastError()));
  }
  return {};
}

Result<bool> removeFile(const std::string& path) {
  auto name = windows::fileSystemPath(path);
  if (!name) return fail(name.error());
  if (::DeleteFileW(name->c_str())) return true;
  DWORD code = ::GetLastError();
  if (notThere(code)) return false;
  return systemError(path, code);
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  auto converted = windows::fileSystemPath(path);
  if (!converted) return fail(converted.error());
  std::wstring pattern = std::move(*converted);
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

// ---------------------------------------------------------------------------

namespace native {

const FaultCodes faults{.nameTaken = ERROR_FILE_EXISTS,
                        .gone = ERROR_FILE_NOT_FOUND,
                        .notOpen = ERROR_INVALID_HANDLE,
                        .notFolder = ERROR_DIRECTORY};

std::unexpected<Error> errorAt(const std::string& path, unsigned long code) { return systemError(path, code); }

void closeQuietly(Handle handle) noexcept { ::CloseHandle(handleOf(handle)); }
void removeQuietly(const std::string& path) noexcept {
  if (auto name = windows::fileSystemPath(path)) ::DeleteFileW(name->c_str());
}

Result<void> closeFile(Handle handle, const std::string& path) {
  if (!::CloseHandle(handleOf(handle))) return lastError(path);
  return {};
}

// Windows writes back on its own schedule; the flush does all of it.
void startWriteback(Handle) noexcept {}

Result<void> flushData(Handle handle, const std::string& path) {
  if (!::FlushFileBuffers(handleOf(handle))) return lastError(path);
  return {};
}

// Flushing a whole volume takes rights a player does not have: every file of
// a durable group is flushed as it closes.
std::optional<std::uint64_t> volumeOf(Handle) noexcept { return std::nullopt; }
std::optional<Handle> duplicate(Handle) noexcept { return std::nullopt; }
Result<void> flushVolume(Handle, const std::string&) { return {}; }

Result<void> writeAll(Handle handle, const std::string& path, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handleOf(handle), bytes.data(), chunk, &written, nullptr)) return lastError(path);
    bytes = bytes.subspan(written);
  }
  return {};
}

std::string folderPrefix(const std::string& folder) {
  if (folder.empty() || folder.ends_with('\\') || folder.ends_with('/')) return folder;
  return folder + '\\';
}

std::optional<std::string> parentToMake(const std::string& path) {
  // On the UTF-8 text itself: the separators are ASCII, so no cut splits a
  // character, and a name that is not UTF-8 stays as it is for the call to refuse.
  std::string name = path;
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  const auto cut = name.find_last_of("\\/");
  if (cut == std::string::npos) return std::nullopt;
  std::string parent = name.substr(0, cut);
  // "C:" alone or a root is not made; everything below it is.
  if (parent.empty() || parent.back() == ':') return std::nullopt;
  return parent;
}

Result<void> makeFolder(const std::string& path, unsigned) {
  auto name = windows::fileSystemPath(path);
  if (!name) return fail(name.error());
  if (!::CreateDirectoryW(name->c_str(), nullptr)) return lastError(path);
  return {};
}

Result<Handle> openReplacing(const std::string& path, unsigned) {
  auto converted = windows::fileSystemPath(path);
  if (!converted) return fail(converted.error());
  const std::wstring& name = *converted;
  constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  // The reparse point itself is opened, never what it leads to; it (or what
  // is not a file on disk) is removed and a new file made in its place. Another
  // round only when something took the place in between.
  for (int attempt = 0; attempt < 3; ++attempt) {
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION data{};
      bool onDisk = ::GetFileType(file) == FILE_TYPE_DISK;
      if (onDisk && !::GetFileInformationByHandle(file, &data)) {
        DWORD code = ::GetLastError();
        ::CloseHandle(file);
        return systemError(path, code);
      }
      if (onDisk && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        if (::SetEndOfFile(file)) return valueOf(file);
        DWORD code = ::GetLastError();
        ::CloseHandle(file);
        return systemError(path, code);
      }
      ::CloseHandle(file);
      if (!::DeleteFileW(name.c_str()) && !notThere(::GetLastError())) return lastError(path);
    } else if (DWORD code = ::GetLastError(); !notThere(code)) {
      return systemError(path, code);
    }
    HANDLE made = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr);
    if (made != INVALID_HANDLE_VALUE) return valueOf(made);
    DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return systemError(path, code);
  }
  return systemError(path, ERROR_FILE_EXISTS);
}

Result<std::optional<Handle>> createNew(const std::string& path) {
  // Sharing delete lets the file be renamed or removed by path while open.
  auto name = windows::fileSystemPath(path);
  if (!name) return fail(name.error());
  HANDLE file = ::CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return valueOf(file);
  DWORD code = ::GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::nullopt;
  return systemError(path, code);
}

// A held temporary file is open sharing only reading: while it is, no other
// process can write it, take it over, rename it or remove it.
Result<std::optional<Handle>> createHeldNew(const std::string& path) {
  auto name = windows::fileSystemPath(path);
  if (!name) return fail(name.error());
  HANDLE file = ::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return valueOf(file);
  DWORD code = ::GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::nullopt;
  return systemError(path, code);
}

namespace {

// Whether an open handle is a plain file on disk known by one name: no
// folder, no reparse point, no second name (a hard link may be another
// program's file).
bool plainSingleFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION data{};
  return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &data) &&
         (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         data.nNumberOfLinks == 1;
}

// Whether the file's owner is the player: the token's user, or the owner it
// gives what it makes (an elevated token's is the administrators' group).
bool ownedByPlayer(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool own = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(TOKEN_USER) std::uint8_t buffer[512];
    DWORD length = 0;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
      own = ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    }
    if (!own && ::GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &length)) {
      own = ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner);
    }
    ::CloseHandle(token);
  }
  ::LocalFree(descriptor);
  return own;
}

// The volume and the file's number on it, of an open handle.
std::optional<std::pair<DWORD, std::uint64_t>> identityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(file, &data)) return std::nullopt;
  return std::pair{data.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
}

// Of the folder a path's last element is in ("C:\" for one in a drive's root).
std::optional<std::pair<DWORD, std::uint64_t>> folderIdentity(std::wstring folder) {
  if (folder.ends_with(L':')) folder += L'\\';
  OwnedHandle opened(::CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.valid()) return std::nullopt;
  return identityOf(opened.get());
}

// Whether the open file is the entry of that name in that folder, and not a
// file it leads to: wine follows a unix symbolic link even when asked to open
// the reparse point, and shows it as the plain file it leads to, so the file's
// own final path must be the entry's folder (by identity) and name.
bool namesEntry(HANDLE file, const std::wstring& path) {
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return false;
    if (length < final.size()) {
      final.resize(length);
      break;
    }
    final.resize(length + 1);
  }
  const auto finalCut = final.find_last_of(L"\\/");
  const auto pathCut = path.find_last_of(L"\\/");
  if (finalCut == std::wstring::npos || pathCut == std::wstring::npos) return false;
  const std::wstring_view finalName = std::wstring_view(final).substr(finalCut + 1);
  const std::wstring_view pathName = std::wstring_view(path).substr(pathCut + 1);
  if (::CompareStringOrdinal(finalName.data(), static_cast<int>(finalName.size()), pathName.data(),
                             static_cast<int>(pathName.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  const auto finalFolder = folderIdentity(final.substr(0, finalCut));
  return finalFolder && finalFolder == folderIdentity(path.substr(0, pathCut));
}

// Opened without following a reparse point; nothing when another process
// holds it, or when it is gone or anything but a plain file of the player's
// known by that one name in that folder.
Result<std::optional<OwnedHandle>> openPlainUnshared(const std::string& path, DWORD access) {
  auto name = windows::fileSystemPath(path);
  if (!name) return fail(name.error());
  OwnedHandle file(::CreateFileW(name->c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
  if (!file.valid()) {
    DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || notThere(code)) return std::nullopt;
    return systemError(path, code);
  }
  if (!plainSingleFile(file.get()) || !ownedByPlayer(file.get()) || !namesEntry(file.get(), *name)) {
    return std::nullopt;
  }
  return std::optional<OwnedHandle>(std::move(file));
}

}  // namespace

Result<std::optional<Handle>> openHeldExisting(const std::string& path) {
  auto file = openPlainUnshared(path, GENERIC_READ | GENERIC_WRITE);
  if (!file) return fail(file.error());
  if (!*file) return std::nullopt;
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx((*file)->get(), zero, nullptr, FILE_END)) return lastError(path);
  return valueOf((*file)->release());
}

Result<void> emptyOpenFile(Handle handle, const std::string& path) {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(handleOf(handle), zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(handleOf(handle))) {
    return lastError(path);
  }
  return {};
}

Result<bool> removeUnheld(const std::string& path) {
  auto file = openPlainUnshared(path, DELETE);
  if (!file) return fail(file.error());
  if (!*file) return false;
  // Marked for removal through the handle: it goes as the handle closes.
  FILE_DISPOSITION_INFO disposition{.DeleteFile = TRUE};
  if (!::SetFileInformationByHandle((*file)->get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return lastError(path);
  }
  return true;
}

Result<Handle> createExclusive(const std::string& path, unsigned) {
  // A reparse point there counts as taken like anything else: CREATE_NEW
  // fails on any name in use and never follows it.
  auto name = windows::fileSystemPath(path);
  if (!name) return fail(name.error());
  HANDLE file = ::CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError(path);
  return valueOf(file);
}

Result<OpenedForPositions> openForPositions(const std::string& path) {
  auto name = windows::fileSystemPath(path);
  if (!name) return fail(name.error());
  HANDLE file = ::CreateFileW(name->c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError(path);
  OwnedHandle owned(file);
  if (::GetFileType(file) != FILE_TYPE_DISK) return notRegularAt(path);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return lastError(path);
  return OpenedForPositions{valueOf(owned.release()), static_cast<std::uint64_t>(size.QuadPart)};
}

Result<std::size_t> readSomeAt(Handle handle, const std::string& path, std::uint64_t offset,
                               std::span<std::uint8_t> buffer) {
  // An explicit offset on a synchronous handle: threads reading at once do
  // not disturb one another.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD n = 0;
  if (!::ReadFile(handleOf(handle), buffer.data(), chunk, &n, &at)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    return systemError(path, code);
  }
  return n;
}

}  // namespace native

Result<InputFile> InputFile::open(const std::string& path) {
  // Others may go on writing, renaming or removing while it is read.
  auto name = windows::fileSystemPath(path);
  if (!name) return fail(name.error());
  HANDLE file = ::CreateFileW(name->c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError(path);
  InputFile opened(path, valueOf(file));
  if (::GetFileType(file) != FILE_TYPE_DISK) return native::notRegularAt(path);
  return opened;
}

Result<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD n = 0;
  if (!::ReadFile(handleOf(handle_), buffer.data(), chunk, &n, nullptr)) return lastError(path_);
  return n;
}

Result<void> TemporaryFile::setMode(unsigned) { return {}; }

Result<void> setModifiedTime(const std::string& path, std::int64_t nanoseconds) {
  constexpr std::int64_t from1601To1970 = 116'444'736'000'000'000;
  const auto ticks = static_cast<std::uint64_t>(nanoseconds / 100 + from1601To1970);
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  auto name = windows::fileSystemPath(path);
  if (!name) return fail(name.error());
  OwnedHandle file(::CreateFileW(name->c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return lastError(path);
  if (!::SetFileTime(file.get(), nullptr, nullptr, &time)) return lastError(path);
  return {};
}

Result<bool> ownedByThisUser(const std::string&) { return true; }
Result<bool> targetOwnedByThisUser(const std::string&) { return true; }
Result<void> requirePrivateFolder(const std::string&) { return {}; }

}  // namespace halvek::platform
