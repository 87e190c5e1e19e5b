// What another process holds, read from outside while it runs: its threads,
// its descriptors (handles on Windows) and the peak of its resident memory.
// Natively from /proc; in the Windows build through the system's process
// queries, where wine answers what it can and the rest stays unknown.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <vector>
#else
#include <fstream>
#endif

namespace halvek::testing {

// Finds a running process once by its executable and then samples it on demand. The WatchedProcess
// constructor keeps what later readings need: a /proc folder natively, an open handle with an id
// on Windows. A caller checks found() first and then calls figures() as often as it likes, since a
// reading starts afresh and nothing is cached between calls. A figure that could not be read stays
// empty rather than zero, and shown() turns it into "unknown".
struct Figures {
  std::optional<long> threads;
  std::optional<long> handles;  // descriptors natively, handles on Windows
  std::optional<long> peakKiB;  // VmHWM natively, the peak working set on Windows
};

inline std::string shown(const std::optional<long>& figure) {
  return figure ? std::to_string(*figure) : std::string("unknown");
}

#ifndef _WIN32

// The process running the given executable file (each test kit runs from a
// folder of its own, so the path names one process).
class WatchedProcess {
 public:
  explicit WatchedProcess(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    // The exe link in /proc holds a resolved absolute path, so the wanted path is resolved too
    // before comparing. canonical throws when the file does not exist.
    const fs::path wanted = fs::canonical(program);
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Only folders with all-digit names are processes; entries such as "self" or "meminfo" are
      // passed over.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      // A link that cannot be read, because the process has ended or belongs to another user,
      // gives an empty path. That never equals the canonical one, so the search moves on without
      // throwing.
      if (fs::read_symlink(entry.path() / "exe", error) == wanted) {
        folder_ = entry.path();
        return;
      }
    }
  }
  bool found() const { return !folder_.empty(); }

  // Needs found() to be true: with an empty folder_ the paths below would be relative to the
  // current folder. If the process has ended since, the files do not open and the figures stay
  // unknown.
  Figures figures() const {
    Figures figures;
    std::ifstream status(folder_ / "status");
    for (std::string line; std::getline(status, line);) {
      // The offsets are the label lengths, 8 and 6. stol skips the blanks after the label and
      // stops at the unit, so "VmHWM:   5120 kB" gives 5120.
      if (line.starts_with("Threads:")) figures.threads = std::stol(line.substr(8));
      if (line.starts_with("VmHWM:")) figures.peakKiB = std::stol(line.substr(6));
    }
    std::error_code error;
    long count = 0;
    // Both the opening and the stepping report through error instead of throwing, as the folder
    // can vanish in the middle of the walk.
    for (std::filesystem::directory_iterator at(folder_ / "fd", error), end; !error && at != end; at.increment(error)) {
      ++count;
    }
    // A walk broken off by an error would give too low a count, so it is dropped.
    if (!error) figures.handles = count;
    return figures;
  }

 private:
  std::filesystem::path folder_;
};

#else

class WatchedProcess {
 public:
  explicit WatchedProcess(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    // Unlike canonical, this accepts a path whose last parts do not exist; such a path then
    // matches no process.
    const fs::path wanted = fs::weakly_canonical(program);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    // The system checks this size and refuses the call when it is not set.
    entry.dwSize = sizeof entry;
    // The loop ends at the first match, as process_ is then set.
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !process_; more = Process32NextW(snapshot, &entry)) {
      HANDLE candidate = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
      // Some processes may not be opened by this user; they are skipped, and the loop still
      // advances.
      if (!candidate) continue;
      wchar_t path[MAX_PATH * 4];
      // Going in, size is the room in characters; coming out, it is the length without the closing
      // zero, which is why the path is built from both.
      DWORD size = static_cast<DWORD>(std::size(path));
      std::error_code error;
      if (QueryFullProcessImageNameW(candidate, 0, path, &size) &&
          fs::equivalent(fs::path(std::wstring(path, size)), wanted, error)) {
        // The matching handle is kept open for the object's life. While it is open, the system
        // does not give the id to a new process, so id_ stays valid for the counts.
        process_ = candidate;
        id_ = entry.th32ProcessID;
      } else {
        CloseHandle(candidate);
      }
    }
    CloseHandle(snapshot);
  }
  ~WatchedProcess() {
    if (process_) CloseHandle(process_);
  }
  // The object owns its handle; a copy would close it a second time.
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;
  bool found() const { return process_ != nullptr; }

  Figures figures() const {
    Figures figures;
    // A thread snapshot covers the whole system whatever id is passed, hence the filter on the
    // owner below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
      THREADENTRY32 entry{};
      entry.dwSize = sizeof entry;
      long count = 0;
      for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == id_) ++count;
      }
      CloseHandle(snapshot);
      // A process found running has at least one thread, so zero means the list did not answer and
      // the figure stays unknown.
      if (count > 0) figures.threads = count;
    }
    DWORD handles = 0;
    // A count of zero is taken as no answer, even when the call reports success, and the system's
    // list is tried instead.
    if (GetProcessHandleCount(process_, &handles) && handles > 0) {
      figures.handles = static_cast<long>(handles);
    } else {
      figures.handles = handlesFromSystemList();
    }
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(process_, &memory, sizeof memory) && memory.PeakWorkingSetSize > 0) {
      // The system reports bytes: 5,242,880 becomes 5120 KiB.
      figures.peakKiB = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    }
    return figures;
  }

 private:
  // The system's list of every open handle, where the process's own count is
  // not answered (wine).
  std::optional<long> handlesFromSystemList() const {
    // The layout must match what the system writes into the buffer, so the order and width of
    // these fields cannot change.
    struct Entry {
      ULONG ownerId;
      BYTE objectType;
      BYTE flags;
      USHORT value;
      PVOID object;
      ULONG access;
    };
    struct List {
      ULONG count;
      // One entry is declared, but count of them follow in the buffer.
      Entry entries[1];
    };
    using Query = LONG(WINAPI*)(int, PVOID, ULONG, PULONG);
    constexpr int systemHandleInformation = 16;
    // The module is already loaded and this call takes no reference to it, so there is nothing to
    // release.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return std::nullopt;
    auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    if (!query) return std::nullopt;
    std::vector<unsigned char> buffer(1 << 20);
    // The list's size is not known beforehand. The buffer starts at 1 MiB and at least doubles
    // after a refusal, so the sixth try has 32 MiB or more.
    for (int tries = 0; tries < 6; ++tries) {
      ULONG needed = 0;
      const LONG status = query(systemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
      if (status == 0) {
        const auto* list = reinterpret_cast<const List*>(buffer.data());
        long count = 0;
        for (ULONG i = 0; i < list->count; ++i) {
          if (list->entries[i].ownerId == id_) ++count;
        }
        return count > 0 ? std::optional<long>(count) : std::nullopt;
      }
      // The extra 4096 bytes leave room for handles opened between two calls.
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
    }
    return std::nullopt;
  }

  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

#endif

}  // namespace halvek::testing
