#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace halvek::platform {

Result<void> secureRandom(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // Blocks only until the kernel's pool is first seeded.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("getrandom: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace halvek::platform
