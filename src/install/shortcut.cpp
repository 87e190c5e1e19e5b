#include "install/shortcut.h"

#include <cstddef>
#include <string_view>

#include "base/paths.h"
#include "platform/files.h"

namespace halvek::install {
namespace {

// The component hands back a stored target through a buffer of this many
// UTF-16 units, its terminating zero included.
constexpr std::size_t storedTargetUnits = 1024;

// UTF-16 units of a UTF-8 text: one per character, two beyond U+FFFF.
std::size_t utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char byte : utf8) {
    if ((byte & 0xC0) != 0x80) ++units;
    if ((byte & 0xF8) == 0xF0) ++units;
  }
  return units;
}

// Whether the file at shortcutPath already starts target. Loading it also
// keeps its other properties in link for a rewrite.
bool alreadyPointsAt(platform::ShortcutLink& link, const std::string& shortcutPath,
                     const std::string& target) {
  auto there = platform::fileInfo(shortcutPath);
  if (!there || there->type == platform::FileType::missing) return false;
  if (!link.load(shortcutPath)) return false;
  auto stored = link.storedTarget();
  if (!stored) return false;
  // A target that does not fit the buffer never comes back whole.
  if (utf16Units(target) >= storedTargetUnits) return false;
  return base::samePath(*stored, target);
}

}  // namespace

Result<std::string> desktopDir() {
  auto folder = platform::desktopFolder();
  if (!folder) return fail("no desktop folder");
  return *folder;
}

Result<void> createShortcut(const std::string& target) {
  auto desktop = desktopDir();
  if (!desktop) return fail(desktop.error());
  return writeShortcut(base::joinPath(*desktop, platform::shortcutFileName), target);
}

Result<void> writeShortcut(const std::string& shortcutPath, const std::string& target) {
  auto link = platform::openShortcutLink();
  if (!link) return fail(link.error());
  return writeShortcutWith(**link, shortcutPath, target);
}

Result<void> writeShortcutWith(platform::ShortcutLink& link, const std::string& shortcutPath,
                               const std::string& target) {
  if (alreadyPointsAt(link, shortcutPath, target)) return {};
  if (!link.setTarget(target) || !link.setWorkingFolder(base::folderOf(target)) ||
      !link.setDescription(shortcutDescription)) {
    return fail("shortcut setup failed");
  }
  if (!link.setIcon(target, 0)) return fail("shortcut icon failed");
  if (!link.save(shortcutPath)) return fail("shortcut not saved");
  return {};
}

}  // namespace halvek::install
