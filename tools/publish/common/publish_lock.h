// One publish at a time per folder: every verb that writes a mirror's client
// folder, its update feed or a release channel holds the folder's lock file
// for its whole run. The lock ends with its process, however that ends, so a
// lock file left by a killed run binds nobody.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file_lock.h"

namespace halvek::publish {

// Never a name the launcher asks a mirror for, nor one a push copies.
inline constexpr std::string_view publishLockName = "publish.lock";

struct LockWait {
  bool wait = true;  // false: fail at once when another run holds it
  // Told once, when the lock is held by another run and this one waits.
  std::function<void(const std::string& line)> note;
};

// Waiting, or not with --no-wait, with the line on standard error.
LockWait lockWaitOnStandardError(bool noWait);

// The folder's lock, held; the folder is made when missing.
Result<platform::LockFile> holdPublishLock(const std::string& folder, const LockWait& how);

// A verb's hold on its folder's lock: from the start when the folder is
// there, otherwise from the verb's first write, so that a refused run into a
// new folder leaves no folder behind.
class PublishLock {
 public:
  PublishLock(std::string folder, LockWait how) : folder_(std::move(folder)), how_(std::move(how)) {}
  // Held when the folder exists; nothing done otherwise.
  Result<void> holdIfThere();
  // Held, the folder made when missing; nothing more when held already.
  Result<void> hold();

 private:
  std::string folder_;
  LockWait how_;
  std::optional<platform::LockFile> held_;
};

}  // namespace halvek::publish
