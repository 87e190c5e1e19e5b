// A desktop of the test's own, where the shortcut code looks for the user's
// desktop, so that no test ever writes to the real one. Natively through
// $XDG_DESKTOP_DIR; in the Windows build through the current user's shell
// folder setting, the prefix's desktop otherwise being a link to the host's
// home under wine. Wine's menu builder, which would turn every saved shortcut
// into a file on the host's desktop, is held off meanwhile. Everything comes
// back as it was when the object goes.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/paths.h"
#include "install/shortcut.h"
#include "platform/environment.h"
#include "platform/shortcut.h"
#include "support/launcher_process.h"

namespace halvek::testing {

inline std::string utf8(const std::filesystem::path& path) {
  auto text = path.u8string();
  return {text.begin(), text.end()};
}

inline std::filesystem::path pathOf(std::string_view utf8Text) {
  return std::filesystem::path(std::u8string(utf8Text.begin(), utf8Text.end()));
}

#ifdef _WIN32
// One registry value of the current user, put back as it was.
class ScopedRegistryValue {
 public:
  ScopedRegistryValue(const wchar_t* key, const wchar_t* name, DWORD type, const std::wstring& value)
      : key_(key), name_(name) {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &type_, nullptr, &size) ==
        ERROR_SUCCESS) {
      saved_.emplace(size);
      ::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &type_, saved_->data(), &size);
      saved_->resize(size);
    }
    write(type, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ~ScopedRegistryValue() {
    if (saved_) {
      write(type_, saved_->data(), static_cast<DWORD>(saved_->size()));
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, name_);
    }
  }
  ScopedRegistryValue(const ScopedRegistryValue&) = delete;
  ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

 private:
  void write(DWORD type, const BYTE* data, DWORD size) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      throw std::runtime_error("cannot open a registry key of the current user");
    }
    LONG status = ::RegSetValueExW(key, name_, 0, type, data, size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) throw std::runtime_error("cannot set a registry value of the current user");
  }

  const wchar_t* key_;
  const wchar_t* name_;
  DWORD type_ = REG_NONE;
  std::optional<std::vector<BYTE>> saved_;
};
#else
// One environment variable of this process (inherited by children started
// meanwhile), put back as it was.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value)
      : name_(name), saved_(platform::environmentVariable(name)) {
    platform::setEnvironmentVariable(name, value);
  }
  ~ScopedVariable() {
    if (saved_) {
      platform::setEnvironmentVariable(name_, *saved_);
    } else {
      platform::unsetEnvironmentVariable(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};
#endif

class TestDesktop {
 public:
  // made: false points the desktop at a folder that does not exist.
  explicit TestDesktop(bool made = true) : path_(folder_.path() / "Desktop") {
    if (made) std::filesystem::create_directory(path_);
    point(utf8(path_));
    if (made) {
      auto found = install::desktopDir();
      if (!found || !base::samePath(*found, utf8(path_))) {
        throw std::runtime_error("the desktop of the test is not where the shortcut code looks");
      }
    }
  }
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path shortcut() const { return path_ / platform::shortcutFileName; }
  // The names in the folder.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(utf8(entry.path().filename()));
    return names;
  }

 private:
  void point(const std::string& folder) {
#ifdef _WIN32
    menuBuilder_.emplace(L"Software\\Wine\\DllOverrides", L"winemenubuilder.exe", REG_SZ, L"");
    desktop_.emplace(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", L"Desktop",
                     REG_EXPAND_SZ, std::filesystem::path(pathOf(folder)).wstring());
#else
    variable_.emplace("XDG_DESKTOP_DIR", folder);
#endif
  }

  TemporaryFolder folder_;
  std::filesystem::path path_;
#ifdef _WIN32
  std::optional<ScopedRegistryValue> menuBuilder_;
  std::optional<ScopedRegistryValue> desktop_;
#else
  std::optional<ScopedVariable> variable_;
#endif
};

}  // namespace halvek::testing
