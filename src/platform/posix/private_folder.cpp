#include "platform/posix/private_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace halvek::platform {

Result<void> posix::ownFolder(const struct stat& info, const std::string& path) {
  if (info.st_uid != ::geteuid()) return fail(path + ": the folder belongs to another user");
  return {};
}

Result<void> requirePrivateFolder(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return fail(path + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return fail(path + ": " + std::strerror(ENOTDIR));
  if (auto owned = posix::ownFolder(info, path); !owned) return owned;
  // The sticky bit does not help: it keeps others from removing our names,
  // not from making theirs first.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(path + ": others may write to the folder");
  return {};
}

}  // namespace halvek::platform
