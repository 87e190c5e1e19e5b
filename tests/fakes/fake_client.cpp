// A stand-in for the game client: a Windows program that writes its arguments
// and working folder, one per line, to the file named by HALVEK_FAKE_CLIENT_RECORD,
// and ends with the status in HALVEK_FAKE_CLIENT_EXIT (0 when unset). With
// HALVEK_FAKE_CLIENT_SLEEP_MS it waits that long before it ends, and with
// HALVEK_FAKE_CLIENT_HOLD until that file exists (10 minutes at most, so that a
// test that never lets it go leaves nothing behind).
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD n = ::GetEnvironmentVariableW(name, buffer, 4096);
  return (n > 0 && n < 4096) ? std::wstring(buffer, n) : std::wstring();
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring recordFile = variable(L"HALVEK_FAKE_CLIENT_RECORD");
  if (!recordFile.empty()) {
    std::string record;
    for (int i = 1; i < argc; ++i) record += "arg=" + utf8(argv[i]) + "\n";
    wchar_t folder[MAX_PATH * 4];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
    record += "cwd=" + utf8(std::wstring(folder, n)) + "\n";
    HANDLE file = ::CreateFileW(recordFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ::WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
      ::CloseHandle(file);
    }
  }
  std::wstring sleepMs = variable(L"HALVEK_FAKE_CLIENT_SLEEP_MS");
  if (!sleepMs.empty()) ::Sleep(static_cast<DWORD>(std::wcstoul(sleepMs.c_str(), nullptr, 10)));
  std::wstring hold = variable(L"HALVEK_FAKE_CLIENT_HOLD");
  const ULONGLONG giveUp = ::GetTickCount64() + 10 * 60 * 1000;
  while (!hold.empty() && ::GetFileAttributesW(hold.c_str()) == INVALID_FILE_ATTRIBUTES && ::GetTickCount64() < giveUp) {
    ::Sleep(20);
  }
  std::wstring status = variable(L"HALVEK_FAKE_CLIENT_EXIT");
  return status.empty() ? 0 : static_cast<int>(std::wcstoul(status.c_str(), nullptr, 10));
}
