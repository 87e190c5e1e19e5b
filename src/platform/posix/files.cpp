#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace halvek::platform {
namespace {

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

Result<void> writeAll(int fd, const std::string& path, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError(path);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> readSome(int fd, const std::string& path, std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return lastError(path);
  }
}

Result<void> closeFile(int fd, const std::string& path) {
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  if (::close(fd) != 0) return lastError(path);
  return {};
}

std::string parentOf(const std::string& path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  auto slash = path.rfind('/', end);
  if (slash == std::string::npos) return {};
  auto parentEnd = path.find_last_not_of('/', slash);
  return parentEnd == std::string::npos ? "/" : path.substr(0, parentEnd + 1);
}

}  // namespace

Result<FileInfo> fileInfo(const std::string& path) { return infoOf(path, true); }
Result<FileInfo> linkInfo(const std::string& path) { return infoOf(path, false); }

Result<void> createFolders(const std::string& path, unsigned mode) {
  auto info = fileInfo(path);
  if (!info) return fail(info.error());
  if (info->type == FileType::folder) return {};
  if (info->type != FileType::missing) return systemError(path, ENOTDIR);

  std::string parent = parentOf(path);
  if (!parent.empty() && parent != path) {
    if (auto made = createFolders(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  int code = errno;
  // Someone else may have made it in the meantime; that is as good.
  if (auto again = fileInfo(path); again && again->type == FileType::folder) return {};
  return systemError(path, code);
}

Result<void> renameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail("rename " + from + " to " + to + ": " + std::strerror(errno));
  return {};
}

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

Result<std::string> readEntireFile(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  std::string content;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

Result<void> writeFileInPlace(const std::string& path, std::string_view content, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return lastError(path);
  auto written = writeAll(fd, path, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  auto closed = closeFile(fd, path);
  if (!written) return written;
  return closed;
}

// ---------------------------------------------------------------------------

InputFile::InputFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, noHandle)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != noHandle) ::close(static_cast<int>(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, noHandle);
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ != noHandle) ::close(static_cast<int>(handle_));
}

Result<InputFile> InputFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastError(path);
  return InputFile(path, fd);
}

Result<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
  return readSome(static_cast<int>(handle_), path_, buffer);
}

// ---------------------------------------------------------------------------

TemporaryFile::TemporaryFile(std::string path, std::intptr_t handle)
    : path_(std::move(path)), handle_(handle) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, InputFile::noHandle)),
      committed_(std::exchange(other.committed_, true)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, InputFile::noHandle);
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() noexcept {
  if (handle_ != InputFile::noHandle) ::close(static_cast<int>(std::exchange(handle_, InputFile::noHandle)));
  if (!committed_) ::unlink(path_.c_str());
  committed_ = true;
}

Result<TemporaryFile> TemporaryFile::create(const std::string& folder, std::string_view prefix) {
  std::string base = folder.empty() || folder.ends_with('/') ? folder : folder + "/";
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return fail(std::string("random source: ") + std::strerror(errno));
    }
    std::string path = base + std::string(prefix) + std::to_string(random);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TemporaryFile(std::move(path), fd);
    if (errno != EEXIST) return lastError(path);
  }
  return systemError(base + std::string(prefix) + "*", EEXIST);
}

Result<void> TemporaryFile::write(std::span<const std::uint8_t> bytes) {
  if (handle_ == InputFile::noHandle) return systemError(path_, EBADF);
  return writeAll(static_cast<int>(handle_), path_, bytes);
}

Result<void> TemporaryFile::close() {
  if (handle_ == InputFile::noHandle) return {};
  return closeFile(static_cast<int>(std::exchange(handle_, InputFile::noHandle)), path_);
}

Result<void> TemporaryFile::setMode(unsigned mode) {
  int status = handle_ != InputFile::noHandle ? ::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode))
                                              : ::chmod(path_.c_str(), static_cast<mode_t>(mode));
  if (status != 0) return lastError(path_);
  return {};
}

Result<void> TemporaryFile::commitAs(const std::string& target) {
  if (committed_) return systemError(path_, ENOENT);
  if (auto closed = close(); !closed) return closed;
  if (auto renamed = renameReplacing(path_, target); !renamed) return renamed;
  committed_ = true;
  return {};
}

Result<void> setModifiedTime(const std::string& path, std::int64_t nanoseconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time as it is
  times[1].tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1'000'000'000;
    times[1].tv_sec -= 1;
  }
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return lastError(path);
  return {};
}

}  // namespace halvek::platform
