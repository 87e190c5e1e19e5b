// SHA-256 over libgcrypt, and the digest text of a file on disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

struct gcry_md_handle;  // libgcrypt's digest state, kept out of this header

namespace halvek::sync {

// Makes libgcrypt ready for use; the first call does the work, later calls
// return at once. Every user of libgcrypt calls it before its first gcry_ call.
void initialiseGcrypt();

// A running SHA-256 digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);

  // The digest of everything given so far: 64 lowercase hexadecimal characters.
  // Ends the digest; nothing may be added afterwards.
  std::string finish();

 private:
  gcry_md_handle* handle_;
};

// The digest text of some bytes held in memory.
std::string sha256Text(std::string_view bytes);

// The digest text of a file's content, read in chunks. An error when the file
// cannot be opened or a read fails part way.
Result<std::string> sum(const std::string& path);

}  // namespace halvek::sync
