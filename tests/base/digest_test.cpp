// SHA-256 digests as the sync compares them: 64 lowercase hex characters, the
// same whether the bytes come in one piece or in many.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace halvek::base
