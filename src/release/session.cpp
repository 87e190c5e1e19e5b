#include "release/session.h"

#include "base/paths.h"
#include "platform/files.h"

namespace halvek::release {
namespace {

constexpr std::string_view lockPrefix = "lock-";

// In the order an install removes them itself; the lock file goes last.
void removeSessionFiles(const std::string& folder, const std::string& suffix) {
  (void)platform::removeFile(base::joinPath(folder, "state-" + suffix));
  (void)platform::removeTree(base::joinPath(folder, "client-" + suffix));
  (void)platform::removeFile(base::joinPath(folder, "patch-" + suffix));
}

}  // namespace

Result<InstallSession> InstallSession::begin(const std::string& folder) {
  auto lock = platform::LockFile::create(folder, lockPrefix);
  if (!lock) return fail(lock.error());
  std::string suffix = base::nameOf(lock->path()).substr(lockPrefix.size());
  return InstallSession(folder, std::move(suffix), std::move(*lock));
}

std::string InstallSession::named(const char* prefix) const { return base::joinPath(folder_, prefix + suffix_); }

void removeLeftoverSessions(const std::string& folder) {
  auto names = platform::listFolder(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(lockPrefix)) continue;
    auto taken = platform::LockFile::takeOver(base::joinPath(folder, name));
    if (!taken || !*taken) continue;  // its launcher is still at work
    removeSessionFiles(folder, name.substr(lockPrefix.size()));
    // The lock file itself goes as *taken does.
  }
}

}  // namespace halvek::release
