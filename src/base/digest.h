// SHA-256 over libgcrypt, and the digest text of a stream of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

struct gcry_md_handle;  // libgcrypt's digest state, kept out of this header

namespace halvek::base {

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

// Something read from start to end in chunks: an open file, an answer's body.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills at most the buffer; 0 means the end.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

// The digest text of everything a source gives, read in chunks. The source's
// error when a read fails part way. (Files are opened by platform::sum.)
Result<std::string> sum(ByteReader& source);

}  // namespace halvek::base
