#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/common/file_handle.h"

namespace halvek::platform {
namespace {

// Takes the code as an argument so that callers can save errno before a close or another call
// overwrites it.
std::unexpected<Error> systemError(const std::string& path, int code) {
  return fail(path + ": " + std::strerror(code));
}

std::unexpected<Error> lastError(const std::string& path) { return systemError(path, errno); }

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::folder;
  if (S_ISLNK(mode)) return FileType::link;
  return FileType::other;
}

Result<FileInfo> infoOf(const std::string& path, bool followLink) {
  struct stat st {};
  // With stat a dangling link counts as nothing there; with lstat the same path is reported as a
  // link.
  int status = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (status != 0) {
    // A missing parent, or a file standing where a parent folder should be,
    // means there is nothing at the path either.
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return lastError(path);
  }
  return FileInfo{
      .type = typeOf(st.st_mode),
      .size = static_cast<std::int64_t>(st.st_size),
      .modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                             st.st_mtim.tv_nsec,
  };
}

// Whether an open descriptor is a regular file; one is made blocking again,
// having been opened without blocking in case it was a pipe.
Result<bool> regularAndBlocking(int fd, const std::string& path) {
  // The descriptor is left open on false and on error, so closing it stays with the caller.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return lastError(path);
  if (!S_ISREG(st.st_mode)) return false;
  int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the whole set of status flags, hence the read first and the change of one
  // bit.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return lastError(path);
  return true;
}

// The regular file at the path, open for writing and emptied; nothing when
// nothing is there or when what is there is to be replaced (a link, a pipe, a
// device). A regular file or a folder that cannot be opened keeps its error.
Result<std::optional<int>> openExistingRegular(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    if (code == ENOENT) return std::nullopt;
    // A link fails with ELOOP, a pipe without a reader with ENXIO.
    struct stat st {};
    // The lstat overwrites errno, so the open's own code was saved above. A regular file without
    // write permission or a folder reports that code; a link or a pipe falls through to nullopt,
    // which openReplacing takes as leave to remove it.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
      return systemError(path, code);
    }
    return std::nullopt;
  }
  auto regular = regularAndBlocking(fd, path);
  // Emptied only here, after the check, rather than with O_TRUNC in the open.
  if (regular && *regular && ::ftruncate(fd, 0) == 0) return fd;
  int code = errno;
  ::close(fd);
  if (!regular) return fail(regular.error());
  if (*regular) return systemError(path, code);
  return std::nullopt;  // a pipe with a reader, a device
}

// May return fewer bytes than the buffer holds; for a buffer that is not empty, 0 means the end of
// the file.
Result<std::size_t> readSome(int fd, const std::string& path, std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return lastError(path);
  }
}

}  // namespace

Result<FileInfo> fileInfo(const std::string& path) { return infoOf(path, true); }
Result<FileInfo> linkInfo(const std::string& path) { return infoOf(path, false); }

// Replaces an existing file at the target in one step. Nothing is copied, so a move to another
// file system fails.
Result<void> renameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail("не удалось переименовать " + from + " в " + to + ": " + std::strerror(errno));
  return {};
}

// False means there was nothing to remove, which openReplacing accepts as well. A link is removed
// itself, not its target.
Result<bool> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return lastError(path);
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return lastError(path);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared before each call
    // tells the two apart.
    errno = 0;
    dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int code = errno;
  ::closedir(folder);
  if (code != 0) return systemError(path, code);
  return names;
}

// ---------------------------------------------------------------------------

namespace native {

const FaultCodes faults{.nameTaken = EEXIST, .gone = ENOENT, .notOpen = EBADF, .notFolder = ENOTDIR};

std::unexpected<Error> errorAt(const std::string& path, unsigned long code) {
  return systemError(path, static_cast<int>(code));
}

void closeQuietly(Handle handle) noexcept { ::close(static_cast<int>(handle)); }
void removeQuietly(const std::string& path) noexcept { ::unlink(path.c_str()); }

Result<void> closeFile(Handle handle, const std::string& path) {
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  if (::close(static_cast<int>(handle)) != 0) return lastError(path);
  return {};
}

Result<void> flushData(Handle handle, const std::string& path) {
  while (::fdatasync(static_cast<int>(handle)) != 0) {
    if (errno != EINTR) return lastError(path);
  }
  return {};
}

// Starts writing the dirty pages from offset 0 to the end of the file (a length of 0 means that)
// without waiting. It promises nothing about what has reached the disk; flushData does the
// waiting.
void startWriteback(Handle handle) noexcept {
  ::sync_file_range(static_cast<int>(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Two handles with the same number are on the same file system.
std::optional<std::uint64_t> volumeOf(Handle file) noexcept {
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_dev);
}

// The copy shares the original's open file description, stays valid after the original is closed
// and needs its own close.
std::optional<Handle> duplicate(Handle file) noexcept {
  int fd = ::fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  return fd;
}

Result<void> flushVolume(Handle volume, const std::string& folder) {
  // The file system's write-back errors since the handle was opened are
  // reported here (Linux 5.8 and later), also those of files closed since.
  if (::syncfs(static_cast<int>(volume)) != 0) return lastError(folder);
  return {};
}

Result<void> writeAll(Handle handle, const std::string& path, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(handle), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError(path);
    }
    // A write may take only part: of 10 bytes with 4 written, the next round starts at the fifth
    // and offers 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// An empty folder stays empty, so that a name appended to it remains relative instead of landing
// in the root: "" gives "", "a" gives "a/", "a/" stays.
std::string folderPrefix(const std::string& folder) {
  return folder.empty() || folder.ends_with('/') ? folder : folder + "/";
}

// Works on the text alone, ignoring trailing and repeated slashes. For "/a/b/" the last name ends
// at index 3, the slash before it is at 2 and the parent ends at 1, giving "/a"; "/a" gives "/". A
// bare name such as "a", an empty path and "/" have no parent to make.
std::optional<std::string> parentToMake(const std::string& path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::nullopt;
  auto slash = path.rfind('/', end);
  if (slash == std::string::npos) return std::nullopt;
  auto parentEnd = path.find_last_not_of('/', slash);
  std::string parent = parentEnd == std::string::npos ? "/" : path.substr(0, parentEnd + 1);
  if (parent == path) return std::nullopt;
  return parent;
}

Result<void> makeFolder(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return lastError(path);
  return {};
}

// An existing regular file is emptied and reused, keeping its permissions; mode, less the umask,
// applies only to a file created here.
Result<Handle> openReplacing(const std::string& path, unsigned mode) {
  // Another round only when something took the place between removal and
  // creation; a few are plenty.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto existing = openExistingRegular(path);
    if (!existing) return fail(existing.error());
    if (*existing) return **existing;
    if (auto removed = removeFile(path); !removed) return fail(removed.error());
    // O_EXCL makes the creation fail with EEXIST if anything, even a dangling link, has appeared
    // since the removal; the loop then looks at the newcomer afresh.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return fd;
    if (errno != EEXIST) return lastError(path);
  }
  return systemError(path, EEXIST);
}

// A taken name is an empty result here, whereas createExclusive reports it as an error.
Result<std::optional<Handle>> createNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno == EEXIST) return std::nullopt;
  return lastError(path);
}

namespace {

// Whether the open file is still the one the path names: another process may
// have taken a free lock over and removed the file in between.
bool stillNamed(int fd, const std::string& path) {
  struct stat open {}, named {};
  if (::fstat(fd, &open) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Whether an open file is the player's own and known by one name only: a
// second name (a hard link) may be another program's file, and one of
// another user's is not ours to fill or remove.
bool ownSingleName(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// The regular file at the path, open with the flags and locked, when no other
// process holds its lock; nothing when one does, or when it is gone or
// something else: a link, a file with a second name or of another user.
// Never through a link, never blocking on a pipe.
Result<std::optional<int>> openLockedRegular(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == EACCES) return std::nullopt;
    return lastError(path);
  }
  auto regular = regularAndBlocking(fd, path);
  if (!regular || !*regular || !ownSingleName(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillNamed(fd, path)) {
    ::close(fd);
    if (!regular) return fail(regular.error());
    return std::nullopt;
  }
  return fd;
}

}  // namespace

Result<std::optional<Handle>> createHeldNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    return lastError(path);
  }
  // Between the creation and the lock another process may have taken the
  // empty file over; then it is theirs, and another name is tried.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, path)) return Handle{fd};
  ::close(fd);
  return std::nullopt;
}

Result<std::optional<Handle>> openHeldExisting(const std::string& path) {
  auto fd = openLockedRegular(path, O_RDWR);
  if (!fd) return fail(fd.error());
  if (!*fd) return std::nullopt;
  if (::lseek(**fd, 0, SEEK_END) < 0) {
    int code = errno;
    ::close(**fd);
    return systemError(path, code);
  }
  return Handle{**fd};
}

Result<void> emptyOpenFile(Handle handle, const std::string& path) {
  if (::ftruncate(static_cast<int>(handle), 0) != 0 || ::lseek(static_cast<int>(handle), 0, SEEK_SET) < 0) {
    return lastError(path);
  }
  return {};
}

Result<bool> removeUnheld(const std::string& path) {
  auto fd = openLockedRegular(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  if (!*fd) return false;
  // Removed while held, so that nobody takes it over on its way out.
  const bool removed = ::unlink(path.c_str()) == 0;
  const int code = errno;
  ::close(**fd);
  if (!removed && code != ENOENT) return systemError(path, code);
  return removed;
}

Result<Handle> createExclusive(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return lastError(path);
  return fd;
}

Result<OpenedForPositions> openForPositions(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return lastError(path);
  auto regular = regularAndBlocking(fd, path);
  struct stat st {};
  // The size is taken from the open descriptor, so it belongs to this very file even if the path
  // is renamed meanwhile.
  if (regular && *regular && ::fstat(fd, &st) == 0) {
    return OpenedForPositions{fd, static_cast<std::uint64_t>(st.st_size)};
  }
  int code = errno;
  ::close(fd);
  if (!regular) return fail(regular.error());
  if (!*regular) return notRegularAt(path);
  return systemError(path, code);
}

Result<std::size_t> readSomeAt(Handle handle, const std::string& path, std::uint64_t offset,
                               std::span<std::uint8_t> buffer) {
  // off_t is signed, so a larger offset would turn negative in the cast below. No file reaches
  // that far, so it reads as the end.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  for (;;) {
    // pread leaves the descriptor's own position alone, so reads at different offsets do not
    // disturb each other.
    ssize_t n = ::pread(static_cast<int>(handle), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return lastError(path);
  }
}

}  // namespace native

Result<InputFile> InputFile::open(const std::string& path) {
  // Without blocking: opening a pipe to read would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return lastError(path);
  // The descriptor goes into the object before the checks, which is why the failure returns below
  // have no close of their own.
  InputFile file(path, fd);
  auto regular = regularAndBlocking(fd, path);
  if (!regular) return fail(regular.error());
  if (!*regular) return native::notRegularAt(path);
  return file;
}

Result<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
  return readSome(static_cast<int>(handle_), path_, buffer);
}

Result<void> TemporaryFile::setMode(unsigned mode) {
  // While the file is open the mode is set through its descriptor, whatever the path names by
  // then; afterwards only the path is left.
  int status = handle_ != InputFile::noHandle ? ::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode))
                                              : ::chmod(path_.c_str(), static_cast<mode_t>(mode));
  if (status != 0) return lastError(path_);
  return {};
}

Result<void> setModifiedTime(const std::string& path, std::int64_t nanoseconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time as it is
  times[1].tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  // Division rounds toward zero, so times before 1970 can leave a negative remainder, which
  // utimensat rejects. For -1,500,000,000 this turns -1 s and -500,000,000 ns into -2 s and
  // 500,000,000 ns, the same instant.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1'000'000'000;
    times[1].tv_sec -= 1;
  }
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return lastError(path);
  return {};
}

// Judges a link itself, by the effective user; targetOwnedByThisUser follows it. In both a missing
// path is an error, not false.
Result<bool> ownedByThisUser(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return lastError(path);
  return st.st_uid == ::geteuid();
}

Result<bool> targetOwnedByThisUser(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return lastError(path);
  return st.st_uid == ::geteuid();
}

}  // namespace halvek::platform
