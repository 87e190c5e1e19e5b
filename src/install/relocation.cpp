#include "install/relocation.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/names.h"
#include "install/game_folder.h"
#include "base/paths.h"
#include "install/shortcut.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_paths.h"
#include "base/case_fold.h"

namespace halvek::install {
namespace {

constexpr unsigned installMode = 0755;
constexpr std::string_view copyPrefix = ".halvek-copy-";

constexpr bool windowsPaths = std::filesystem::path::preferred_separator == '\\';

bool isSeparator(char c) { return c == '/' || (windowsPaths && c == '\\'); }

// Rooted at a drive ("C:\") or a share ("\\server\", "\\?\") on Windows; at "/" elsewhere.
bool isAbsolute(std::string_view path) {
  if (!windowsPaths) return path.starts_with('/');
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return true;
  const bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':' && isSeparator(path[2]);
}

// From the last "." of the last element on; empty when it has none.
std::string extensionOf(std::string_view path) {
  std::string name = base::nameOf(path);
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool isInstallFolder(std::string_view folder) {
  return base::equalFold(base::nameOf(base::cleanPath(folder)), installFolderName);
}

Result<void> copyBytes(platform::InputFile& source, platform::TemporaryFile& copy) {
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    auto n = source.read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (auto written = copy.write({buffer, *n}); !written) return written;
  }
}

// An error unless it is the running user's own.
Result<void> mustBeOurs(const std::string& path) {
  auto owned = platform::ownedByThisUser(path);
  if (!owned) return fail(owned.error());
  if (!*owned) return fail(path + ": belongs to another user");
  return {};
}

}  // namespace

bool needsInstallFolder(const std::string& folder) {
  if (isInstallFolder(folder)) return false;
  for (std::string_view sign : {base::clientFolderName, base::indexFileName, base::approvalFileName}) {
    // A link counts as it stands, even one that leads nowhere; so does a lookup
    // that cannot tell.
    auto info = platform::linkInfo(base::joinPath(folder, sign));
    if (!info || info->type != platform::FileType::missing) return false;
  }
  return true;
}

Result<std::string> copyToInstallFolder(const std::string& executable) {
  const std::string folder = base::joinPath(base::folderOf(executable), installFolderName);
  if (auto made = platform::createFolders(folder, installMode); !made) return fail(made.error());
  // In a folder shared with others (a sticky /tmp), another user may have
  // made the install folder first; whatever is in it could be theirs.
  if (auto ours = mustBeOurs(folder); !ours) return fail(ours.error());
  const std::string target = base::joinPath(folder, platform::installedLauncherName());

  auto source = platform::InputFile::open(executable);
  if (!source) return fail(source.error());
  Result<void> outcome;
  {
    auto copy = platform::TemporaryFile::create(folder, copyPrefix);
    if (!copy) return fail(copy.error());
    auto copied = copyBytes(*source, *copy);
    auto closed = copy->close();
    outcome = !copied ? copied : closed;
    if (outcome) outcome = copy->setMode(installMode);
    if (outcome) outcome = copy->commitAs(target);
  }  // an uncommitted copy is removed here
  if (!outcome) {
    // A running older launcher cannot be replaced; it is started instead.
    // Not another user's file, though: that would run as the player.
    auto there = platform::fileInfo(target);
    if (there && there->type != platform::FileType::missing) {
      if (auto ours = mustBeOurs(target); !ours) return fail(ours.error());
      return target;
    }
    return fail(outcome.error());
  }
  return target;
}

bool relocate() {
  auto self = selfPath();
  if (!self) return false;
  if (!needsInstallFolder(base::folderOf(*self))) return false;
  auto copy = copyToInstallFolder(*self);
  if (!copy) return false;
  auto started = platform::Process::start({
      .program = *copy,
      .arguments = {std::string(base::movedSwitch) + *self},
      .workingFolder = base::folderOf(*copy),
  });
  if (!started) return false;
  (void)createShortcut(*copy);  // a missing shortcut costs the player nothing now
  return true;
}

void removeMovedOriginal(const std::string& movedFrom, const std::string& selfPath,
                         const RemovalRetries& retries) {
  const std::string ownFolder = base::folderOf(selfPath);
  // Only a file that could have made this copy: beside its install folder and
  // of the same kind.
  if (!isAbsolute(movedFrom)) return;
  if (!base::equalFold(extensionOf(movedFrom), extensionOf(selfPath))) return;
  if (!base::samePath(base::folderOf(movedFrom), base::folderOf(base::cleanPath(ownFolder)))) return;
  if (!isInstallFolder(ownFolder)) return;

  auto original = platform::readEntireFile(movedFrom);
  if (!original) return;
  auto own = platform::readEntireFile(selfPath);
  if (!own) return;
  if (*original != *own) return;
  removeLater(movedFrom, retries);
}

}  // namespace halvek::install
