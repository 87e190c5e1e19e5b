// The desktop shortcut to the installed launcher: written once after a
// relocation, left alone when it already points at the same executable.
#pragma once

#include <string>

#include "platform/shortcut.h"
#include "base/result.h"

namespace halvek::install {

inline constexpr const char* shortcutDescription = "HALVEK — QARN Online";

// Puts the shortcut to target on the current user's desktop.
Result<void> createShortcut(const std::string& target);

// The current user's desktop folder, or "no desktop folder".
Result<std::string> desktopDir();

// Keeps the shortcut file when it already points at target, else (re)writes
// it with target, its folder, the description and the target's first icon.
Result<void> writeShortcut(const std::string& shortcutPath, const std::string& target);

// The same decisions over a component that is already open.
Result<void> writeShortcutWith(platform::ShortcutLink& link, const std::string& shortcutPath,
                               const std::string& target);

}  // namespace halvek::install
