// The lock file's naming and ownership over the per-system lock of file_handle.h.
#include "platform/file_lock.h"

#include <utility>

#include "platform/common/file_handle.h"

namespace halvek::platform {

// A taken name comes back as an empty optional and leads to another random number, up to 10000
// times; an error from the system ends the search at once. The final error shows the prefix with
// "*" in place of the digits, since no single name is to blame.
Result<LockFile> LockFile::create(const std::string& folder, std::string_view prefix) {
  const std::string base = native::folderPrefix(folder) + std::string(prefix);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    auto random = native::randomForName();
    if (!random) return fail(random.error());
    std::string path = base + std::to_string(*random);
    auto held = native::createHeldLock(path);
    if (!held) return fail(held.error());
    if (*held) return LockFile(std::move(path), **held);
  }
  return native::errorAt(base + "*", native::faults.nameTaken);
}

Result<std::optional<LockFile>> LockFile::take(const std::string& path) {
  // A holder that ends between the two steps leaves the name free again, so
  // one more round decides it.
  for (int round = 0; round < 2; ++round) {
    auto made = native::createHeldLock(path);
    if (!made) return fail(made.error());
    if (*made) return LockFile(path, **made);
    auto taken = takeOver(path);
    if (!taken || *taken) return taken;
  }
  return std::nullopt;
}

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, noHandle)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up while path_ and handle_ still describe it.
    release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, noHandle);
  }
  return *this;
}

LockFile::~LockFile() { release(); }

}  // namespace halvek::platform
