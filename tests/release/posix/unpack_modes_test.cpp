// What unpack makes is the running user's alone: folders 0700, files 0600,
// whatever the archive's modes and the process's umask say.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "release/unpack.h"
#include "support/launcher_process.h"

namespace halvek::release {
namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(UnpackModes, FoldersAreMode0700AndFiles0600) {
  testing::TemporaryFolder destination;
  const mode_t saved = ::umask(0);
  auto unpacked = unpack(testing::fixturePath("zip/python-unix.zip"), destination.path().string(), "Main.exe");
  ::umask(saved);
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  const std::string root = destination.path().string();
  EXPECT_EQ(modeOf(root + "/Data"), 0700u);
  EXPECT_EQ(modeOf(root + "/Data/sub"), 0700u);
  EXPECT_EQ(modeOf(root + "/Main.exe"), 0600u);  // 0755 in the archive
  EXPECT_EQ(modeOf(root + "/Data/a.bin"), 0600u);
}

}  // namespace
}  // namespace halvek::release
