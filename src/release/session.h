// The files of one install in the release folder: a lock file of its own,
// and the "state-" and "client-" names that share its suffix ("patch-" ones,
// too, from launchers that downloaded the archive under such a name). The
// lock is held from before the archive step until the last of them is gone,
// so a later install can tell what a killed launcher left behind from what
// another running launcher is still using.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/file_lock.h"

namespace halvek::release {

class InstallSession {
 public:
  static Result<InstallSession> begin(const std::string& folder);

  std::string statePath() const { return named("state-"); }
  std::string clientPath() const { return named("client-"); }

  // Whether another install holds a lock in the folder now. A lock file
  // that nobody holds is a leftover, removed with its files on the way.
  bool othersAtWork() const;

 private:
  InstallSession(std::string folder, std::string suffix, platform::LockFile lock)
      : folder_(std::move(folder)), suffix_(std::move(suffix)), lock_(std::move(lock)) {}
  std::string named(const char* prefix) const;

  std::string folder_;
  std::string suffix_;
  platform::LockFile lock_;
};

// Removes the files of every install whose lock is free: launchers that ended
// without removing them (killed, say, during a game), and the session names
// whose lock file is gone already (a folder that a client still held when its
// install ended). Failures are ignored: what stays is tried again next time.
void removeLeftoverSessions(const std::string& folder);

}  // namespace halvek::release
