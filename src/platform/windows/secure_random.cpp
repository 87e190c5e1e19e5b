/*
 * Fills memory with random bytes from the system generator, reached through a procedure bound at
 * run time. Both public functions go through fill, which returns a raw NTSTATUS, and each turns a
 * failure into its own message.
 */
#include "platform/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>

#include "platform/common/file_handle.h"
#include "platform/windows/system_library.h"

namespace halvek::platform {
namespace {

// bcrypt.dll's one procedure we need, bound on first use from System32 (see
// system_library.h); null when it cannot be.
decltype(&::BCryptGenRandom) genRandom() {
  // The binding is tried once for the process; if it fails, procedure stays null and later calls
  // fail too, without another try.
  static std::once_flag once;
  static decltype(&::BCryptGenRandom) procedure = nullptr;
  std::call_once(once, [] {
    windows::bindProcedure(procedure, windows::loadSystemLibrary(L"bcrypt.dll"), "BCryptGenRandom");
  });
  return procedure;
}

// STATUS_DLL_NOT_FOUND when the procedure is missing.
constexpr NTSTATUS notBound = static_cast<NTSTATUS>(0xC0000135);

// Success, or the status of the first failure.
NTSTATUS fill(std::span<std::uint8_t> bytes) {
  auto generate = genRandom();
  if (generate == nullptr) return notBound;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // The generator takes a 32-bit length, so a span of 5368709120 bytes goes in two calls, of
    // 4294967295 and 1073741825 bytes.
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - filled, std::numeric_limits<ULONG>::max()));
    // This flag requires the null algorithm handle.
    NTSTATUS status = generate(nullptr, bytes.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return status;
    filled += chunk;
  }
  return 0;
}

}  // namespace

Result<void> secureRandom(std::span<std::uint8_t> bytes) {
  if (NTSTATUS status = fill(bytes); !BCRYPT_SUCCESS(status)) {
    // Ten characters and the terminator fit; a missing procedure reads 0xc0000135.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    return fail(std::string("BCryptGenRandom: состояние ") + code);
  }
  return {};
}

Result<std::uint64_t> native::randomForName() {
  std::uint64_t random = 0;
  if (NTSTATUS status = fill({reinterpret_cast<std::uint8_t*>(&random), sizeof random}); !BCRYPT_SUCCESS(status)) {
    // The status is shown in decimal here, so a missing procedure reads 3221225781.
    return fail("источник случайных чисел: ошибка " + std::to_string(static_cast<unsigned long>(status)));
  }
  return random;
}

}  // namespace halvek::platform
