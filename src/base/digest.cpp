#include "base/digest.h"

#include <gcrypt.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>


namespace halvek::base {
namespace {

constexpr std::size_t digestSize = 32;
// Read and hashed while it is still in the core's own cache: larger chunks
// measured slower, the copy out of the system's cache pushing them out.
constexpr std::size_t chunkSize = 64 * 1024;
// A source that goes on beyond this is read ahead on a thread of its own.
constexpr std::uint64_t readAheadFrom = 4 << 20;
constexpr std::size_t aheadSlots = 8;
constexpr std::size_t aheadChunk = 512 * 1024;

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

std::string Sha256::sofar() const {
  gcry_md_hd_t copy = nullptr;
  if (gcry_md_copy(&copy, handle_) != 0) brokenLibrary("SHA-256 copy unavailable");
  Sha256 other;
  gcry_md_close(other.handle_);
  other.handle_ = copy;
  return other.finish();
}

std::string sha256Text(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

Digest sha256Of(std::span<const std::uint8_t> bytes) {
  initialiseGcrypt();
  Digest digest;
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.bytes.data(), bytes.data(), bytes.size());
  return digest;
}

namespace {

// The rest of a large source read on a thread of its own into a ring of
// chunks while this one hashes, so that copying the bytes costs no hashing
// time: a large file's digest then runs at the rate of the digest alone.
// Nothing when no thread could be had; the caller then reads on by itself.
std::optional<Result<void>> hashReadingAhead(ByteReader& source, Sha256& digest) {
  const auto ring = std::make_unique_for_overwrite<std::uint8_t[]>(aheadSlots * aheadChunk);
  // A slot's length, or 0 for the end (or the read error): the last one filled.
  std::array<std::size_t, aheadSlots> lengths{};
  std::optional<Error> readError;
  // Counts of slots filled and hashed, under the mutex. A condition variable,
  // not std::atomic's wait: mingw's libstdc++ 12 shares one waiter list among
  // atomics and loses a wake-up between two of them.
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t filled = 0, hashed = 0;

  auto reading = [&] {
    for (std::uint64_t k = 0;; ++k) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return k - hashed < aheadSlots; });
      }
      std::uint8_t* slot = ring.get() + (k % aheadSlots) * aheadChunk;
      auto n = source.read(std::span(slot, aheadChunk));
      {
        std::lock_guard lock(mutex);
        if (!n) readError = n.error();
        lengths[k % aheadSlots] = n ? *n : 0;
        filled = k + 1;
      }
      changed.notify_all();
      if (!n || *n == 0) return;
    }
  };
  std::thread reader;
  try {
    reader = std::thread(reading);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // Hashes until the reader has filled its last slot, so it always ends.
  for (std::uint64_t k = 0;; ++k) {
    std::size_t n = 0;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return filled > k; });
      n = lengths[k % aheadSlots];
    }
    if (n == 0) break;
    digest.update(std::span<const std::uint8_t>(ring.get() + (k % aheadSlots) * aheadChunk, n));
    {
      std::lock_guard lock(mutex);
      hashed = k + 1;
    }
    changed.notify_all();
  }
  reader.join();
  if (readError) return fail(std::move(*readError));
  return Result<void>{};
}

}  // namespace

Result<std::string> sum(ByteReader& source) {
  Sha256 digest;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunkSize);
  bool readAhead = true;
  for (std::uint64_t total = 0;;) {
    if (readAhead && total >= readAheadFrom) {
      if (auto rest = hashReadingAhead(source, digest)) {
        if (!*rest) return fail(rest->error());
        break;
      }
      readAhead = false;
    }
    auto n = source.read(std::span(buffer.get(), chunkSize));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.get(), *n));
    total += *n;
  }
  return digest.finish();
}

}  // namespace halvek::base
