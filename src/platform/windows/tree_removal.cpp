// A tree removed without ever following a reparse point: each entry is
// opened as itself (a symbolic link or a junction, not what it leads to) and
// judged by the attributes of that handle, so a link is removed as a link
// and never entered. A folder stays open, sharing no deletion, while what is
// in it goes: nobody can rename it or swap it for a link meanwhile, so the
// names looked up in it are names in the tree.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/wide.h"

namespace halvek::platform {
namespace {

using windows::OwnedHandle;

std::unexpected<Error> systemError(const std::string& path, DWORD code) {
  return fail(path + ": " + windows::errorText(code));
}

bool notThere(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

void keepFirst(Result<void>& outcome, Result<void> step) {
  if (!step && outcome) outcome = std::move(step);
}

// Gone as soon as the last handle on it closes: ours, at the end of the call.
Result<void> markForRemoval(HANDLE entry, const std::string& path) {
  FILE_DISPOSITION_INFO disposition{.DeleteFile = TRUE};
  if (!::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition)) {
    return systemError(path, ::GetLastError());
  }
  return {};
}

// The names in the folder, read through its handle: a listing by path
// would open it anew, and our handle shares no deletion with that opening.
Result<std::vector<std::wstring>> namesIn(HANDLE folder, const std::string& path) {
  std::vector<std::wstring> names;
  alignas(8) std::uint8_t buffer[64 * 1024];
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, buffer, sizeof buffer)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) return names;
      return systemError(path, code);
    }
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(name);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

constexpr DWORD asItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

bool plainFolder(HANDLE entry) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(entry, &data)) return false;
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The entry itself, for its removal.
HANDLE openForRemoval(const std::wstring& name) {
  constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return ::CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING, asItself,
                       nullptr);
}

Result<void> removeEntry(const std::wstring& name, const std::string& path);

// Everything in the folder, if a plain folder is what the name is now.
Result<void> emptyFolder(const std::wstring& name, const std::string& path) {
  OwnedHandle folder(::CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, asItself, nullptr));
  if (!folder.valid()) {
    const DWORD code = ::GetLastError();
    if (notThere(code)) return {};
    return systemError(path, code);
  }
  if (!plainFolder(folder.get())) return {};  // swapped for a link or a file: nothing to enter
  auto names = namesIn(folder.get(), path);
  if (!names) return fail(names.error());
  Result<void> outcome;
  for (const std::wstring& child : *names) {
    keepFirst(outcome, removeEntry(name + L"\\" + child, path + "\\" + windows::narrow(child)));
  }
  return outcome;
}

Result<void> removeEntry(const std::wstring& name, const std::string& path) {
  {
    OwnedHandle entry(openForRemoval(name));
    if (entry.valid()) {
      if (!plainFolder(entry.get())) return markForRemoval(entry.get(), path);
    } else if (const DWORD code = ::GetLastError(); notThere(code)) {
      return {};
    } else if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) {
      return systemError(path, code);
    }
    // A folder, or something held that may be one (a process's working
    // folder, say): emptied all the same, and then removed if it may be.
  }
  Result<void> outcome = emptyFolder(name, path);
  OwnedHandle emptied(openForRemoval(name));
  if (!emptied.valid()) {
    const DWORD code = ::GetLastError();
    if (!notThere(code)) keepFirst(outcome, systemError(path, code));
    return outcome;
  }
  // The children went as their handles closed. Whatever the name is now, a
  // link swapped in included, goes as itself.
  keepFirst(outcome, markForRemoval(emptied.get(), path));
  return outcome;
}

}  // namespace

Result<void> removeTree(const std::string& path) {
  auto name = windows::fileSystemPath(path);
  if (!name) return fail(name.error());
  while (name->size() > 1 && (name->back() == L'\\' || name->back() == L'/')) name->pop_back();
  return removeEntry(*name, path);
}

}  // namespace halvek::platform
