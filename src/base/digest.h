// SHA-256 over libgcrypt, and the digest text of a stream of bytes.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

struct gcry_md_handle;  // libgcrypt's digest state, kept out of this header

namespace halvek::base {

// A SHA-256 digest as its 32 bytes: the form kept for every file of a big
// client, a third of the memory of its text. Ordered like its text.
struct Digest {
  std::array<std::uint8_t, 32> bytes{};

  friend bool operator==(const Digest&, const Digest&) = default;
  // Byte by byte (libc++ 16's std::array has no <=> to default to).
  friend constexpr std::strong_ordering operator<=>(const Digest& a, const Digest& b) {
    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
      if (a.bytes[i] != b.bytes[i]) return a.bytes[i] <=> b.bytes[i];
    }
    return std::strong_ordering::equal;
  }

  // Exactly the texts hexDigest accepts (64 of 0-9 and a-f); nothing else is a digest.
  static constexpr std::optional<Digest> fromText(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Digest digest;
    for (std::size_t i = 0; i < 32; ++i) {
      const int high = nibble(text[2 * i]);
      const int low = nibble(text[2 * i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      digest.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
  }

  // The 64 lowercase hexadecimal characters.
  void appendText(std::string& out) const {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::uint8_t b : bytes) {
      out += digits[b >> 4];
      out += digits[b & 0x0f];
    }
  }
  std::string text() const {
    std::string out;
    out.reserve(64);
    appendText(out);
    return out;
  }

 private:
  static constexpr int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
};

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
  // The same, leaving this digest open for more bytes.
  std::string sofar() const;

 private:
  gcry_md_handle* handle_;
};

// The digest text of some bytes held in memory.
std::string sha256Text(std::string_view bytes);
// The digest of some bytes held in memory, in one call.
Digest sha256Of(std::span<const std::uint8_t> bytes);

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
