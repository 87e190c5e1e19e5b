#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/common/file_handle.h"

namespace halvek::platform {
namespace {

// 0 when all of bytes are filled, else the errno of the failure.
int fill(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // Blocks only until the kernel's pool is first seeded.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

Result<void> secureRandom(std::span<std::uint8_t> bytes) {
  if (int code = fill(bytes); code != 0) return fail(std::string("getrandom: ") + std::strerror(code));
  return {};
}

Result<std::uint64_t> native::randomForName() {
  std::uint64_t random = 0;
  if (int code = fill({reinterpret_cast<std::uint8_t*>(&random), sizeof random}); code != 0) {
    return fail(std::string("источник случайных чисел: ") + std::strerror(code));
  }
  return random;
}

}  // namespace halvek::platform
