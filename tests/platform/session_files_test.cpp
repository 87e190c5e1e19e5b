// What an install keeps of its own in the release folder: a lock file that
// tells a running install from a dead one, named files and folders, and the
// removal of a whole folder tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "support/launcher_process.h"

namespace halvek::platform {
namespace {

namespace fs = std::filesystem;

// u8string() yields UTF-8 whatever the native path encoding, but as char8_t units that do not
// convert to std::string, so they are copied over one by one.
std::string text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

TEST(LockFile, AHeldLockIsNotTakenOverAndItsFileGoesWithIt) {
  testing::TemporaryFolder folder;
  std::string path;
  {
    auto lock = LockFile::create(text(folder.path()), "lock-");
    ASSERT_TRUE(lock) << lock.error().message;
    path = lock->path();
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("lock-"));
    EXPECT_TRUE(fs::exists(path));
    // The lock is held by this very process, and that still counts as held: the call succeeds with
    // an empty optional, and an error is kept for real failures.
    auto taken = LockFile::takeOver(path);
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_FALSE(taken->has_value());
    // The move hands the file over without removing it. At the end of the block moved is destroyed
    // before lock, and by then the file must be gone.
    LockFile moved = std::move(*lock);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  // A missing file gives the same empty optional as a held one, so a caller cannot tell the two
  // apart from this result.
  auto gone = LockFile::takeOver(path);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST(LockFile, AFreeLockFileIsTakenOverAndRemoved) {
  testing::TemporaryFolder folder;
  const fs::path path = folder.path() / "lock-7";
  // The stream closes at once, leaving a lock file that nobody holds, as a dead install would.
  std::ofstream(path) << "";
  {
    auto taken = LockFile::takeOver(text(path));
    ASSERT_TRUE(taken) << taken.error().message;
    ASSERT_TRUE(taken->has_value());
    auto again = LockFile::takeOver(text(path));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(SessionFiles, NamedFilesAndFoldersAreNewOnly) {
  testing::TemporaryFolder folder;
  const std::string state = text(folder.path() / "state-1");
  {
    auto file = TemporaryFile::createNamed(state);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->path(), state);
    // Refused while the first file still exists; the name is free again only after the block ends.
    EXPECT_FALSE(TemporaryFile::createNamed(state));
  }
  EXPECT_FALSE(fs::exists(state));  // not committed
  const std::string client = text(folder.path() / "client-1");
  ASSERT_TRUE(createFolder(client));
  EXPECT_FALSE(createFolder(client));
  // Only the last folder of the path is made: a missing parent is an error.
  EXPECT_FALSE(createFolder(text(folder.path() / "missing" / "client-2")));
}

TEST(SessionFiles, RemoveTreeTakesEverythingAndFollowsNoLink) {
  testing::TemporaryFolder folder;
  const fs::path tree = folder.path() / "client-1";
  fs::create_directories(tree / "Game" / "Data" / "World");
  std::ofstream(tree / "Game" / "Main.exe") << "exe";
  std::ofstream(tree / "Game" / "Data" / "World" / "a.att") << "a";
  const fs::path outside = folder.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "kept") << "kept";
#ifndef _WIN32
  // The removal must delete this link as an entry; descending through it would take the kept file
  // outside the tree as well.
  fs::create_directory_symlink(outside, tree / "Game" / "link");
#endif
  ASSERT_TRUE(removeTree(text(tree)));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "kept"));
  EXPECT_TRUE(removeTree(text(tree)));  // nothing there is fine
  std::ofstream(folder.path() / "file") << "f";
  // A plain file is accepted in place of a folder and removed too.
  EXPECT_TRUE(removeTree(text(folder.path() / "file")));
  EXPECT_FALSE(fs::exists(folder.path() / "file"));
}

}  // namespace
}  // namespace halvek::platform
