// A tree removed through the handles of its folders: each name is looked up
// in the folder already open and never followed, so whatever someone swaps in
// while the removal runs (a link to their home folder, say) is removed as the
// link it is, and nothing beyond the tree is ever reached.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace halvek::platform {
namespace {

std::unexpected<Error> systemError(const std::string& path, int code) {
  return fail(path + ": " + std::strerror(code));
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class OpenFolder {
 public:
  explicit OpenFolder(int fd) : fd_(fd) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The names in the open folder, read through a handle of its own so that the
// folder's stays for the lookups.
Result<std::vector<std::string>> namesIn(int folder, const std::string& path) {
  const int listing = ::openat(folder, ".", folderFlags);
  if (listing < 0) return systemError(path, errno);
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    const int code = errno;
    ::close(listing);
    return systemError(path, code);
  }
  std::vector<std::string> names;
  int code = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      code = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  if (code != 0) return systemError(path, code);
  return names;
}

void keepFirst(Result<void>& outcome, Result<void> step) {
  if (!step && outcome) outcome = std::move(step);
}

Result<void> removeContents(int folder, const std::string& path);

// One name of the open folder with everything under it. A folder is entered
// only as what the name is when opened without following it; whatever else
// is there, a link included, goes as one name.
Result<void> removeEntry(int folder, const std::string& name, const std::string& path) {
  if (::unlinkat(folder, name.c_str(), 0) == 0) return {};
  if (errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return systemError(path, errno);
  const int opened = ::openat(folder, name.c_str(), folderFlags);
  if (opened < 0) {
    // Swapped for something other than a folder since: that goes as itself.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    }
    if (errno == ENOENT) return {};
    return systemError(path, errno);
  }
  Result<void> outcome;
  {
    const OpenFolder child(opened);
    keepFirst(outcome, removeContents(child.get(), path));
  }
  // Swapped for a link (or a file) while it was being emptied: the folder
  // that was emptied is wherever it was moved to; the name goes as itself.
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
      (errno != ENOTDIR || (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT))) {
    keepFirst(outcome, systemError(path, errno));
  }
  return outcome;
}

Result<void> removeContents(int folder, const std::string& path) {
  auto names = namesIn(folder, path);
  if (!names) return fail(names.error());
  Result<void> outcome;
  for (const std::string& name : *names) keepFirst(outcome, removeEntry(folder, name, path + "/" + name));
  return outcome;
}

}  // namespace

Result<void> removeTree(const std::string& path) {
  const int opened = ::open(path.c_str(), folderFlags);
  if (opened < 0) {
    const int code = errno;
    if (code == ENOENT) return {};
    // A file or a link at the path: removed itself. A file in place of a
    // parent folder means nothing is there.
    if (code == ELOOP || code == ENOTDIR) {
      if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
      return systemError(path, errno);
    }
    return systemError(path, code);
  }
  Result<void> outcome;
  {
    const OpenFolder folder(opened);
    keepFirst(outcome, removeContents(folder.get(), path));
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) keepFirst(outcome, systemError(path, errno));
  return outcome;
}

}  // namespace halvek::platform
