// Lock files: a file of its own in a folder, held by one process at a time
// through the system's lock (flock; on Windows an open that shares nothing).
// The lock ends with its process however that ends, so a lock file whose lock
// is free marks what a process that is gone left behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace halvek::platform {

class LockFile {
 public:
  // A new lock file in the folder, named the prefix followed by random
  // digits, held from the moment it bears that name.
  static Result<LockFile> create(const std::string& folder, std::string_view prefix);
  // The lock file at the path, held, when no other process holds it; nothing
  // when one does or when the file is gone.
  static Result<std::optional<LockFile>> takeOver(const std::string& path);
  // The lock file at this very path, held: made when there is none, taken
  // over when the one there is free; nothing while another process holds it.
  static Result<std::optional<LockFile>> take(const std::string& path);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  // Removes the file, then gives up the lock.
  ~LockFile();

  const std::string& path() const { return path_; }

 private:
  static constexpr std::intptr_t noHandle = -1;  // a descriptor or a HANDLE; -1 is neither

  LockFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  // Removes the file and gives up the lock: each system's own half.
  void release() noexcept;

  std::string path_;
  std::intptr_t handle_ = noHandle;
};

}  // namespace halvek::platform
