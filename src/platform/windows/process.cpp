#include "platform/process.h"

#include <windows.h>

#include "platform/windows/command_line.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/wide.h"

namespace halvek::platform {

struct Process::Handle {
  windows::OwnedHandle process;
};

namespace {

using windows::OwnedHandle;

Error lastError(const std::string& what) {
  return Error{what + ": " + windows::errorText(::GetLastError())};
}

// An empty path stands for the NUL device: reads find the end at once and writes vanish. A named
// output file is emptied if it exists, and its folder must exist already.
HANDLE inheritableFile(const std::string& path, bool forWriting) {
  // TRUE marks the handle inheritable; without it the child could not use the handle as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  std::wstring name = path.empty() ? L"NUL" : windows::widen(path);
  DWORD access = forWriting ? GENERIC_WRITE : GENERIC_READ;
  DWORD disposition = (forWriting && !path.empty()) ? CREATE_ALWAYS : OPEN_EXISTING;
  return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A colon counts too, so "C:tool.exe" has a folder part and "tool.exe" has none.
bool hasFolderPart(const std::string& program) {
  return program.find_first_of("\\/:") != std::string::npos;
}

// Only the three standard handles are handed to the child, not every
// inheritable handle of the launcher.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    // The first call is expected to fail; it is made for the byte count it writes to size.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~HandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  // list_ points into storage_, so a copy would share the block and delete the list twice.
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return ok_ ? list_ : nullptr; }

 private:
  // The attribute list keeps a pointer to this array, not a copy, so the array must live until
  // after CreateProcessW.
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

}  // namespace

// Handle is complete here, so delete runs its destructor and closes the process handle. Closing it
// does not end the child.
void destroy(Process::Handle* handle) noexcept { delete handle; }

Result<Process> Process::start(const ProcessSpec& spec) {
  OwnedHandle input(inheritableFile({}, false));
  OwnedHandle output(inheritableFile(spec.standardOutputFile, true));
  OwnedHandle error(inheritableFile(spec.standardErrorFile, true));
  if (!input.valid() || !output.valid() || !error.valid()) {
    return fail(lastError("стандартные потоки для " + spec.program));
  }

  // The program and its folder are names: one not in UTF-8 would start
  // another file than the one named.
  auto program = windows::widenExactly(spec.program);
  if (!program) return fail(spec.program + ": имя не в кодировке UTF-8");
  auto folder = windows::widenExactly(spec.workingFolder);
  if (!folder) return fail(spec.workingFolder + ": имя не в кодировке UTF-8");
  std::vector<std::wstring> arguments;
  for (const auto& a : spec.arguments) arguments.push_back(windows::widen(a));
  std::wstring line = windows::commandLine(*program, arguments);

  HandleList inherited({input.get(), output.get(), error.get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error.get();
  startup.lpAttributeList = inherited.get();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0);

  PROCESS_INFORMATION info{};
  BOOL ok = ::CreateProcessW(hasFolderPart(spec.program) ? program->c_str() : nullptr, line.data(),
                             nullptr, nullptr, TRUE, flags, nullptr,
                             folder->empty() ? nullptr : folder->c_str(),
                             &startup.StartupInfo, &info);
  if (!ok) return fail(lastError(spec.program));
  ::CloseHandle(info.hThread);
  SystemPointer<Handle> handle(new Handle);
  handle->process = OwnedHandle(info.hProcess);
  return Process(std::move(handle));
}

Result<std::uint32_t> Process::wait() {
  if (::WaitForSingleObject(handle_->process.get(), INFINITE) != WAIT_OBJECT_0) {
    return fail(lastError("ожидание процесса"));
  }
  // Read only after the wait has succeeded; a process still running would report STILL_ACTIVE
  // (259) as its code.
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_->process.get(), &code)) return fail(lastError("код завершения"));
  return static_cast<std::uint32_t>(code);
}

// Empty when the limit runs out, and also when the wait or the exit code query fails.
std::optional<std::uint32_t> Process::waitFor(std::chrono::milliseconds limit) {
  // INFINITE is 4294967295 and would wait without end, so a limit of 5000000000 ms is cut to
  // 4294967294.
  DWORD ms = static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
  if (::WaitForSingleObject(handle_->process.get(), ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_->process.get(), &code)) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

void Process::terminate() { ::TerminateProcess(handle_->process.get(), terminatedStatus); }

Result<Process> startWindowsProgram(const ProcessSpec& spec) { return Process::start(spec); }

}  // namespace halvek::platform
