#include "platform/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/common/file_handle.h"

namespace halvek::platform {
namespace {

// Success, or the status of the first failure.
NTSTATUS fill(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - filled, std::numeric_limits<ULONG>::max()));
    NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return status;
    filled += chunk;
  }
  return 0;
}

}  // namespace

Result<void> secureRandom(std::span<std::uint8_t> bytes) {
  if (NTSTATUS status = fill(bytes); !BCRYPT_SUCCESS(status)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    return fail(std::string("BCryptGenRandom: status ") + code);
  }
  return {};
}

Result<std::uint64_t> native::randomForName() {
  std::uint64_t random = 0;
  if (NTSTATUS status = fill({reinterpret_cast<std::uint8_t*>(&random), sizeof random}); !BCRYPT_SUCCESS(status)) {
    return fail("random source: error " + std::to_string(static_cast<unsigned long>(status)));
  }
  return random;
}

}  // namespace halvek::platform
