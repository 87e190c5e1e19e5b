#include "release/session.h"

#include <array>
#include <set>

#include "base/paths.h"
#include "platform/files.h"

namespace halvek::release {
namespace {

constexpr std::string_view lockPrefix = "lock-";
// In the order an install removes them itself; the lock file goes last.
constexpr std::array<std::string_view, 3> sessionPrefixes = {"state-", "client-", "patch-"};

void removeSessionFiles(const std::string& folder, const std::string& suffix) {
  (void)platform::removeFile(base::joinPath(folder, "state-" + suffix));
  (void)platform::removeTree(base::joinPath(folder, "client-" + suffix));
  (void)platform::removeFile(base::joinPath(folder, "patch-" + suffix));
}

// True when the lock file is held by a running launcher. A free one is taken
// over and its session's files removed; the lock file goes as it is let go.
bool heldElseRemoved(const std::string& folder, const std::string& suffix) {
  auto taken = platform::LockFile::takeOver(base::joinPath(folder, std::string(lockPrefix) + suffix));
  if (!taken) return true;  // unknown: treated as at work
  if (!*taken) {
    // Gone between the listing and now: its launcher ended and removed it.
    auto info = platform::linkInfo(base::joinPath(folder, std::string(lockPrefix) + suffix));
    return !info || info->type != platform::FileType::missing;
  }
  removeSessionFiles(folder, suffix);
  return false;
}

}  // namespace

Result<InstallSession> InstallSession::begin(const std::string& folder) {
  auto lock = platform::LockFile::create(folder, lockPrefix);
  if (!lock) return fail(lock.error());
  std::string suffix = base::nameOf(lock->path()).substr(lockPrefix.size());
  return InstallSession(folder, std::move(suffix), std::move(*lock));
}

std::string InstallSession::named(const char* prefix) const { return base::joinPath(folder_, prefix + suffix_); }

bool InstallSession::othersAtWork() const {
  auto names = platform::listFolder(folder_);
  if (!names) return true;
  bool atWork = false;
  for (const std::string& name : *names) {
    if (!name.starts_with(lockPrefix)) continue;
    const std::string suffix = name.substr(lockPrefix.size());
    if (suffix != suffix_ && heldElseRemoved(folder_, suffix)) atWork = true;
  }
  return atWork;
}

void removeLeftoverSessions(const std::string& folder) {
  auto names = platform::listFolder(folder);
  if (!names) return;
  std::set<std::string> locked;
  for (const std::string& name : *names) {
    if (name.starts_with(lockPrefix)) locked.insert(name.substr(lockPrefix.size()));
  }
  for (const std::string& suffix : locked) (void)heldElseRemoved(folder, suffix);
  // A session's lock file is made before its other names and removed after
  // them, so a name whose lock file is missing now belongs to no install at
  // work. Looked at again just before, as the listing is no snapshot: a lock
  // made after its place in the listing was passed is there by now.
  for (const std::string& name : *names) {
    for (std::string_view prefix : sessionPrefixes) {
      if (!name.starts_with(prefix)) continue;
      const std::string suffix = name.substr(prefix.size());
      if (locked.contains(suffix)) continue;
      auto lock = platform::linkInfo(base::joinPath(folder, std::string(lockPrefix) + suffix));
      if (!lock || lock->type != platform::FileType::missing) continue;
      (void)platform::removeTree(base::joinPath(folder, name));
    }
  }
}

}  // namespace halvek::release
