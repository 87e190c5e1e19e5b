// SHA-256 digests as the sync compares them: 64 lowercase hex characters, the
// same whether the bytes come in one piece, in many, or from a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/launcher_process.h"
#include "sync/digest.h"

namespace halvek::sync {
namespace {

namespace fs = std::filesystem;

constexpr const char* emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* millionADigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

std::string text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

class FileDigest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    auto path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return text(path);
  }

  halvek::testing::TemporaryFolder folder_;
};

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

TEST_F(FileDigest, OfEmptySmallAndLargeFiles) {
  EXPECT_EQ(sum(write("empty", "")).value_or("error"), emptyDigest);
  EXPECT_EQ(sum(write("abc", "abc")).value_or("error"), abcDigest);
  // Larger than one read, and not a whole number of reads.
  EXPECT_EQ(sum(write("large", std::string(1'000'000, 'a'))).value_or("error"), millionADigest);
  std::string binary(700'001, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 131 + i / 977);
  EXPECT_EQ(sum(write("binary", binary)).value_or("error"), sha256Text(binary));
}

TEST_F(FileDigest, MissingFileOrFolderIsAnError) {
  auto missing = text(folder_.path() / "absent");
  auto result = sum(missing);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find(missing), std::string::npos) << result.error().message;

  fs::create_directory(folder_.path() / "folder");
  EXPECT_FALSE(sum(text(folder_.path() / "folder")));
}

}  // namespace
}  // namespace halvek::sync
