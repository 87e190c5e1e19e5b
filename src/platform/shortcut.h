// The system's shortcut files, as far as the desktop shortcut needs them: a
// shell link through COM on Windows, a desktop entry elsewhere. Which shortcut
// is kept and what a written one holds is decided by the caller.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace halvek::platform {

// "HALVEK.lnk" on Windows, "HALVEK.desktop" elsewhere.
extern const char* const shortcutFileName;

// One shortcut object of the system's component. A new object holds the
// system's defaults; load replaces them with an existing file's properties.
// Every operation answers whether the system reported success, nothing more.
// On Windows the object belongs to the thread that opened it: use it and let
// it go there.
class ShortcutLink {
 public:
  virtual ~ShortcutLink() = default;

  virtual bool load(const std::string& shortcutPath) = 0;
  // The stored target verbatim (environment references not expanded), or
  // nothing when it cannot be read.
  virtual std::optional<std::string> storedTarget() = 0;
  virtual bool setTarget(const std::string& target) = 0;
  virtual bool setWorkingFolder(const std::string& folder) = 0;
  virtual bool setDescription(const std::string& description) = 0;
  virtual bool setIcon(const std::string& file, int index) = 0;
  virtual bool save(const std::string& shortcutPath) = 0;
};

// Opens the component on the calling thread. Errors: "COM unavailable",
// "IShellLink unavailable", "IPersistFile unavailable" (Windows only).
Result<std::unique_ptr<ShortcutLink>> openShortcutLink();

// The current user's desktop folder: the known folder on Windows;
// $XDG_DESKTOP_DIR, else $HOME/Desktop, elsewhere. Nothing when there is none.
std::optional<std::string> desktopFolder();

}  // namespace halvek::platform
