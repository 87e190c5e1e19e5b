/*
 * Reports the room left on the file system holding a folder.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace halvek::platform {

Result<std::uint64_t> freeBytes(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return fail(folder + ": " + std::strerror(errno));
  // Blocks open to unprivileged users, widened before multiplying: 1000 of 4096 bytes give
  // 4096000.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace halvek::platform
