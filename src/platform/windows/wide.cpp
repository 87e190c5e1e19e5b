#include "platform/windows/wide.h"

#include <windows.h>

namespace halvek::platform::windows {

std::wstring widen(std::string_view utf8) {
  // The system call rejects a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  // The length is explicit, so the input needs no terminator and n counts none: the two bytes of
  // "é" give n = 1.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::optional<std::wstring> widenExactly(std::string_view utf8) {
  if (utf8.empty()) return std::wstring{};
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n) != n) return std::nullopt;
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

Result<std::wstring> fileSystemPath(std::string_view utf8) {
  auto exact = widenExactly(utf8);
  if (!exact) return fail(std::string(utf8) + ": имя не в кодировке UTF-8");
  std::wstring name = std::move(*exact);
  if (name.empty() || name.starts_with(L"\\\\?\\") || name.starts_with(L"\\??\\") ||
      name.starts_with(L"\\\\.\\")) {
    return name;
  }
  std::wstring full(name.size() + MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // Unresolvable: the call itself then reports what is wrong with the name.
    if (n == 0) return name;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // too short (the current folder may have changed): n counts the terminator
  }
  // A device (NUL, COM1), or one of the forms above spelled with "/".
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return full;
}

std::string errorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in the pointer, hence the
  // cast, and LocalFree must release it. IGNORE_INSERTS leaves marks such as %1 as text, as there
  // are no arguments to fill them.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) {
    std::wstring_view view(buffer, n);
    // System messages usually end in a line break, which would split the caller's message.
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    text = narrow(view);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  // A code without a system text still gives a message, with its number.
  if (text.empty()) text = "ошибка " + std::to_string(code);
  return text;
}

}  // namespace halvek::platform::windows
