#include "platform/browser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/posix/private_folder.h"

namespace halvek::platform {
namespace {

// The Chromium-family browsers that take Edge's window arguments, by preference.
const char* const browserNames[] = {"microsoft-edge", "chromium", "google-chrome"};

// The forwarding page's name in its folder: one per folder, rewritten at each start.
constexpr std::string_view forwardingName = "page.html";

std::vector<std::string> searchPath() {
  std::vector<std::string> folders;
  const std::string path = environmentVariable("PATH").value_or("");
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = path.find(':', at);
    folders.push_back(path.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return folders;
}

Error systemError(const std::string& path) { return Error{path + ": " + std::strerror(errno)}; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close error, which may be a lost write.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// The folder as it is once opened is what counts: one that another user owns
// (reached through a link, say) is not ours to write a secret into, and ours
// is kept to us alone. The page is then written relative to this very folder.
Result<Descriptor> openPrivateFolder(const std::string& path) {
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(systemError(path));
  struct stat info{};
  if (::fstat(folder.get(), &info) != 0) return fail(systemError(path));
  if (auto owned = posix::ownFolder(info, path); !owned) return fail(owned.error());
  if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) return fail(systemError(path));
  return folder;
}

// The temporary folder of last resort, new and 0700 from the start.
Result<std::string> makeTemporaryFolder() {
  std::string base = environmentVariable("TMPDIR").value_or("");
  if (!base.starts_with("/")) base = "/tmp";
  while (base.size() > 1 && base.ends_with("/")) base.pop_back();
  std::string path = (base == "/" ? "" : base) + "/halvek-window-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return fail(systemError(path));
  return path;
}

Result<std::string> absolute(const std::string& path) {
  if (path.starts_with("/")) return path;
  char here[PATH_MAX];
  if (::getcwd(here, sizeof here) == nullptr) return fail(systemError(path));
  return std::string(here) + "/" + path;
}

// Writes the page into the folder without ever writing through what is at
// its place: a link there (symbolic, or a second name of another file) or
// anything but a regular file is removed and the page made anew. Truncated
// only once it is known to be the plain file, so no other file is emptied.
Result<void> writePrivateFile(int folder, const std::string& path, std::string_view content) {
  const std::string name(forwardingName);
  for (int attempt = 0; attempt < 4; ++attempt) {
    Descriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    bool replace = false;
    if (file.get() < 0) {
      // ELOOP: a symbolic link; ENXIO: a socket or a pipe without a reader.
      if (errno != ELOOP && errno != ENXIO) return fail(systemError(path));
      replace = true;
    } else {
      struct stat info{};
      if (::fstat(file.get(), &info) != 0) return fail(systemError(path));
      replace = !S_ISREG(info.st_mode) || info.st_nlink != 1;
    }
    if (replace) {
      if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return fail(systemError(path));
      continue;
    }
    if (::ftruncate(file.get(), 0) != 0 || ::fchmod(file.get(), 0600) != 0) return fail(systemError(path));
    for (std::size_t done = 0; done < content.size();) {
      const ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(systemError(path));
      done += static_cast<std::size_t>(n);
    }
    if (file.close() != 0) return fail(systemError(path));
    return {};
  }
  return fail(path + ": something keeps putting another file in the way");
}

bool unreservedInUrl(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Paths are bytes (UTF-8 text here): each byte that a URL path cannot carry
// as it is goes as %XX, which browsers turn back into the same byte.
std::string fileUrl(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (unreservedInUrl(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

std::string htmlAttribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Inside a double-quoted script string: nothing can end the string or the
// script element early.
std::string scriptString(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '\'' || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string forwardingPage(const std::string& address) {
  return "<!doctype html>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" + htmlAttribute(address) + "\">\n"
         "<title>Halvek</title>\n"
         "<script>location.replace(\"" + scriptString(address) + "\")</script>\n";
}

}  // namespace

std::vector<BrowserPlace> browserPlaces() {
  const std::vector<std::string> folders = searchPath();
  std::vector<BrowserPlace> places;
  for (const char* name : browserNames) {
    for (const auto& folder : folders) places.push_back({folder, {name}});
  }
  return places;
}

ProcessSpec defaultBrowserCommand(const std::string& address) {
  return ProcessSpec{.program = "xdg-open", .arguments = {address}};
}

Result<std::string> browserAddress(const std::string& pageAddress, const std::string& profileFolder) {
  Result<std::string> folderPath = profileFolder.empty() ? makeTemporaryFolder() : absolute(profileFolder);
  if (!folderPath) return fail(std::move(folderPath.error()));
  if (auto made = createFolders(*folderPath, 0700); !made) return fail(std::move(made.error()));
  auto folder = openPrivateFolder(*folderPath);
  if (!folder) return fail(std::move(folder.error()));
  std::string path = *folderPath;
  if (!path.ends_with("/")) path += "/";
  path += forwardingName;
  if (auto written = writePrivateFile(folder->get(), path, forwardingPage(pageAddress)); !written) {
    return fail(std::move(written.error()));
  }
  return fileUrl(path);
}

}  // namespace halvek::platform
