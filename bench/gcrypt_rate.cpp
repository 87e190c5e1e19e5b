// gcrypt-sha256-rate: libgcrypt's own SHA-256 over a buffer already in memory,
// the ceiling for a file digest (no reading, no process of ours around it).
//   gcrypt-sha256-rate [MIB]   hashes MIB mebibytes (default 1024) and prints
//                              the digest's first bytes and the seconds taken
// The buffer is 64 MiB, hashed again and again, in the same 256 KiB pieces a
// file digest hands over, so that memory bandwidth counts as it does for a file.
#include <gcrypt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  const long mebibytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
  constexpr std::size_t bufferSize = std::size_t{64} << 20;
  constexpr std::size_t piece = 256 * 1024;
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) return 1;
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

  std::vector<unsigned char> buffer(bufferSize);
  unsigned state = 12345;
  for (auto& byte : buffer) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(state >> 24);
  }
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA256, 0) != 0) return 1;

  const auto start = std::chrono::steady_clock::now();
  std::size_t left = static_cast<std::size_t>(mebibytes) << 20;
  while (left > 0) {
    for (std::size_t at = 0; at < bufferSize && left > 0; at += piece) {
      const std::size_t n = left < piece ? left : piece;
      gcry_md_write(md, buffer.data() + at, n);
      left -= n;
    }
  }
  const unsigned char* digest = gcry_md_read(md, GCRY_MD_SHA256);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%02x%02x%02x%02x %.3f\n", digest[0], digest[1], digest[2], digest[3], seconds);
  gcry_md_close(md);
  return 0;
}
