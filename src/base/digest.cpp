#include "base/digest.h"

#include <gcrypt.h>

#include <vector>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>


namespace halvek::base {
namespace {

constexpr std::size_t digestSize = 32;
constexpr std::size_t chunkSize = 256 * 1024;

// Without SHA-256 nothing the launcher downloads can be trusted; a libgcrypt
// that cannot give it is a broken build, not a condition to recover from.
[[noreturn]] void brokenLibrary(const char* what) {
  std::fprintf(stderr, "libgcrypt: %s\n", what);
  std::abort();
}

}  // namespace

void initialiseGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) brokenLibrary("version mismatch");
    // Nothing here keeps secret keys; public-key checks and digests need no
    // locked memory.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Sha256::Sha256() : handle_(nullptr) {
  initialiseGcrypt();
  if (gcry_md_open(&handle_, GCRY_MD_SHA256, 0) != 0) brokenLibrary("SHA-256 unavailable");
}

Sha256::~Sha256() {
  if (handle_ != nullptr) gcry_md_close(handle_);
}

Sha256::Sha256(Sha256&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) gcry_md_close(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) { gcry_md_write(handle_, bytes.data(), bytes.size()); }

void Sha256::update(std::string_view bytes) { gcry_md_write(handle_, bytes.data(), bytes.size()); }

std::string Sha256::finish() {
  static constexpr char digits[] = "0123456789abcdef";
  const unsigned char* digest = gcry_md_read(handle_, GCRY_MD_SHA256);
  std::string text;
  text.reserve(2 * digestSize);
  for (std::size_t i = 0; i < digestSize; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0x0f];
  }
  return text;
}

std::string sha256Text(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

Result<std::string> sum(ByteReader& source) {
  Sha256 digest;
  std::vector<std::uint8_t> buffer(chunkSize);
  for (;;) {
    auto n = source.read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.data(), *n));
  }
  return digest.finish();
}

}  // namespace halvek::base
