#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/common/file_handle.h"

namespace halvek::platform {
namespace {

std::unexpected<Error> lastError(const std::string& path) { return fail(path + ": " + std::strerror(errno)); }

// Whether the open file is still the one the path names: another process
// may have taken a free lock over and removed the file in between.
bool stillNamed(int fd, const std::string& path) {
  struct stat open {}, named {};
  if (::fstat(fd, &open) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

}  // namespace halvek::platform

namespace halvek::platform::native {

Result<std::optional<Handle>> createHeldLock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    return lastError(path);
  }
  // Between the creation and the lock another process may have found the
  // file free and taken it over; then it is theirs to remove, and we try
  // another name.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, path)) return fd;
  ::close(fd);
  return std::nullopt;
}

}  // namespace halvek::platform::native

namespace halvek::platform {

Result<std::optional<LockFile>> LockFile::takeOver(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return lastError(path);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return std::nullopt;
    errno = code;
    return lastError(path);
  }
  if (!stillNamed(fd, path)) {
    ::close(fd);
    return std::nullopt;
  }
  return LockFile(path, fd);
}

void LockFile::release() noexcept {
  if (handle_ == noHandle) return;
  // Removed while still held, so that nobody takes over a file on its way out.
  ::unlink(path_.c_str());
  ::close(static_cast<int>(std::exchange(handle_, noHandle)));
}

}  // namespace halvek::platform
