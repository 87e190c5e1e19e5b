// SHA-256 digests as the sync compares them: 64 lowercase hex characters, the
// same whether the bytes come in one piece or in many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/digest.h"

namespace halvek::base {
namespace {

constexpr const char* emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* millionADigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256Text(""), emptyDigest);
  EXPECT_EQ(sha256Text("abc"), abcDigest);
  EXPECT_EQ(sha256Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string whole(1'000'000, 'a');
  Sha256 digest;
  // Uneven pieces across the 64-byte blocks, an empty one among them.
  for (std::size_t at = 0, piece = 1; at < whole.size(); at += piece, piece = piece * 3 % 1000 + 1) {
    digest.update(std::string_view(whole).substr(at, piece));
    if (at == 0) digest.update(std::span<const std::uint8_t>());
  }
  EXPECT_EQ(digest.finish(), millionADigest);
}

// Bytes from memory in short, uneven reads, failing once a chosen offset is reached.
class PatternReader final : public ByteReader {
 public:
  PatternReader(const std::string& bytes, std::optional<std::size_t> failAt) : bytes_(bytes), failAt_(failAt) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (failAt_ && at_ >= *failAt_) return fail("read failed at " + std::to_string(at_));
    std::size_t n = std::min({buffer.size(), bytes_.size() - at_, std::size_t{1000} + at_ % 70'001});
    if (failAt_) n = std::min(n, *failAt_ - at_);
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::string& bytes_;
  std::optional<std::size_t> failAt_;
  std::size_t at_ = 0;
};

std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

// Large sources are read ahead on a second task; the digest and the errors
// must not depend on which way a source was read.
TEST(Sum, SmallAndLargeSourcesGiveTheDigestOfTheirBytes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{100'000}, std::size_t{4} << 20, std::size_t{23'456'789}}) {
    const std::string bytes = patternBytes(size);
    PatternReader reader(bytes, std::nullopt);
    auto digest = sum(reader);
    ASSERT_TRUE(digest) << size;
    EXPECT_EQ(*digest, sha256Text(bytes)) << size;
  }
}

TEST(Sum, AReadErrorPartWayIsTheResult) {
  const std::string bytes = patternBytes(std::size_t{20} << 20);
  // Before the read-ahead starts, at its first chunk, and deep into it.
  for (std::size_t failAt : {std::size_t{777'777}, std::size_t{4} << 20, std::size_t{15'000'001}}) {
    PatternReader reader(bytes, failAt);
    auto digest = sum(reader);
    ASSERT_FALSE(digest) << failAt;
    EXPECT_EQ(digest.error().message, "read failed at " + std::to_string(failAt));
  }
}

}  // namespace
}  // namespace halvek::base
