// The shell-link component through COM, reached by the lazily bound procedures
// only: nothing of ole32.dll or shell32.dll is touched before a shortcut is made.
#include "platform/shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>
#include <optional>
#include <string>

#include "platform/windows/shell_procedures.h"
#include "platform/windows/wide.h"

namespace halvek::platform {

const char* const shortcutFileName = "HALVEK.lnk";

namespace {

using windows::shellProcedures;

// The published identifiers, spelled out so that no import library is needed.
constexpr GUID clsidShellLink{0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iidShellLinkW{0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iidPersistFile{0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID folderDesktop{0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};

constexpr DWORD rawPath = 4;               // SLGP_RAWPATH: the stored text, references unexpanded
constexpr DWORD readOnly = 0;              // STGM_READ
constexpr int pathBufferUnits = 1024;

// The system's form of a text; a text with a zero character or one that is
// not UTF-8 has none, and such a text is never handed to the component.
std::optional<std::wstring> wide(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return windows::widenExactly(text);
}

// One interface pointer, released when it goes.
template <class Interface>
class ComObject {
 public:
  ComObject() = default;
  ~ComObject() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  void** place() { return reinterpret_cast<void**>(&pointer_); }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Interface* pointer_ = nullptr;
};

// The calling thread's part in COM, given back when it goes.
class Apartment {
 public:
  Apartment() = default;
  ~Apartment() {
    if (open_) shellProcedures().coUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

  bool open() {
    // S_FALSE: the thread already had this apartment; it still takes one uninitialise.
    HRESULT result = shellProcedures().coInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    open_ = result == S_OK || result == S_FALSE;
    return open_;
  }

 private:
  bool open_ = false;
};

class ShellLink final : public ShortcutLink {
 public:
  Result<void> open() {
    if (!apartment_.open()) return fail("COM недоступен");
    HRESULT created = shellProcedures().coCreateInstance(clsidShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                         iidShellLinkW, link_.place());
    if (created != S_OK || !link_) return fail("IShellLink недоступен");
    HRESULT queried = link_->QueryInterface(iidPersistFile, file_.place());
    if (queried != S_OK || !file_) return fail("IPersistFile недоступен");
    return {};
  }

  bool load(const std::string& shortcutPath) override {
    auto path = wide(shortcutPath);
    return path && file_->Load(path->c_str(), readOnly) == S_OK;
  }

  std::optional<std::string> storedTarget() override {
    wchar_t buffer[pathBufferUnits] = {};
    if (link_->GetPath(buffer, pathBufferUnits, nullptr, rawPath) != S_OK) return std::nullopt;
    return windows::narrow(std::wstring_view(buffer, ::wcsnlen(buffer, pathBufferUnits)));
  }

  bool setTarget(const std::string& target) override {
    auto text = wide(target);
    return text && link_->SetPath(text->c_str()) == S_OK;
  }

  bool setWorkingFolder(const std::string& folder) override {
    auto text = wide(folder);
    return text && link_->SetWorkingDirectory(text->c_str()) == S_OK;
  }

  bool setDescription(const std::string& description) override {
    auto text = wide(description);
    return text && link_->SetDescription(text->c_str()) == S_OK;
  }

  bool setIcon(const std::string& file, int index) override {
    auto text = wide(file);
    return text && link_->SetIconLocation(text->c_str(), index) == S_OK;
  }

  bool save(const std::string& shortcutPath) override {
    auto path = wide(shortcutPath);
    return path && file_->Save(path->c_str(), TRUE) == S_OK;
  }

 private:
  // Acquired in this order, so given back in reverse: the persist-file handle,
  // the shell link, then the apartment.
  Apartment apartment_;
  ComObject<IShellLinkW> link_;
  ComObject<IPersistFile> file_;
};

}  // namespace

Result<std::unique_ptr<ShortcutLink>> openShortcutLink() {
  auto link = std::make_unique<ShellLink>();
  if (auto opened = link->open(); !opened) return fail(opened.error());
  return std::unique_ptr<ShortcutLink>(std::move(link));
}

std::optional<std::string> desktopFolder() {
  const auto& procedures = shellProcedures();
  PWSTR path = nullptr;
  HRESULT result = procedures.shGetKnownFolderPath(folderDesktop, 0, nullptr, &path);
  std::optional<std::string> folder;
  if (result == S_OK && path != nullptr) folder = windows::narrow(path);
  // The buffer is the system's, whatever the result.
  if (path != nullptr) procedures.coTaskMemFree(path);
  return folder;
}

}  // namespace halvek::platform
