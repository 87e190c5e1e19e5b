#include "platform/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace halvek::platform {

Result<void> secureRandom(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - filled, std::numeric_limits<ULONG>::max()));
    NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
      return fail(std::string("BCryptGenRandom: status ") + code);
    }
    filled += chunk;
  }
  return {};
}

}  // namespace halvek::platform
