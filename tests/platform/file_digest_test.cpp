// The digest of a file on disk: the same as of its bytes held in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/digest.h"
#include "platform/files.h"
#include "support/launcher_process.h"

namespace halvek::platform {
namespace {

namespace fs = std::filesystem;

// Checks sum() on files written to a temporary folder, comparing its result with fixed digests for
// known contents and with base::sha256Text for generated bytes. The fixture's write() puts the
// content on disk and returns the path as UTF-8 text, which goes straight into sum(). Failures are
// checked too: an absent file and a folder must both give an error.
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
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed out. Binary mode keeps line ends untouched on Windows.
    std::ofstream(path, std::ios::binary) << content;
    return text(path);
  }

  halvek::testing::TemporaryFolder folder_;
};

TEST_F(FileDigest, OfEmptySmallAndLargeFiles) {
  // A failed sum becomes "error", which equals no digest, so the test fails without reading a
  // missing value.
  EXPECT_EQ(sum(write("empty", "")).value_or("error"), emptyDigest);
  EXPECT_EQ(sum(write("abc", "abc")).value_or("error"), abcDigest);
  // Larger than one read, and not a whole number of reads.
  EXPECT_EQ(sum(write("large", std::string(1'000'000, 'a'))).value_or("error"), millionADigest);
  std::string binary(700'001, '\0');
  // Without i / 977 the bytes would repeat every 256. The slow shift makes blocks differ, so one
  // read twice or out of order changes the digest; byte 977 is 244 instead of 243.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 131 + i / 977);
  EXPECT_EQ(sum(write("binary", binary)).value_or("error"), base::sha256Text(binary));
}

TEST_F(FileDigest, MissingFileOrFolderIsAnError) {
  auto missing = text(folder_.path() / "absent");
  auto result = sum(missing);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find(missing), std::string::npos) << result.error().message;

  fs::create_directory(folder_.path() / "folder");
  // On some systems a folder can be opened like a file and only reading it fails; that late
  // failure must be reported as well.
  EXPECT_FALSE(sum(text(folder_.path() / "folder")));
}

}  // namespace
}  // namespace halvek::platform
