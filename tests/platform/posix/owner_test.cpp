// Whose a file is, as the relocation asks before it trusts an install folder:
// the entry itself, a link included, against the effective user; and, as the
// sync asks of a linked folder, whose the end of a link is.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "support/launcher_process.h"

namespace halvek::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t otherUser = 65534;  // nobody

TEST(OwnedByThisUser, AsksAboutTheEntryItselfNotWhereALinkLeads) {
  halvek::testing::TemporaryFolder root;
  const fs::path ours = root.path() / "ours";
  const fs::path theirs = root.path() / "theirs";
  std::ofstream(ours) << "x";
  std::ofstream(theirs) << "x";
  ASSERT_EQ(::lchown(theirs.c_str(), otherUser, otherUser), 0);
  fs::create_directory(root.path() / "their folder");
  ASSERT_EQ(::lchown((root.path() / "their folder").c_str(), otherUser, otherUser), 0);
  fs::create_symlink(theirs, root.path() / "our link to theirs");
  fs::create_symlink(ours, root.path() / "their link to ours");
  ASSERT_EQ(::lchown((root.path() / "their link to ours").c_str(), otherUser, otherUser), 0);

  fs::create_symlink(root.path() / "nothing", root.path() / "our link to nothing");

  struct Case {
    std::string name;
    bool owned;
    bool targetOwned;  // what targetOwnedByThisUser says: where a link leads
  };
  const Case cases[] = {
      {"ours", true, true},
      {"theirs", false, false},
      {"their folder", false, false},
      {"our link to theirs", true, false},
      {"their link to ours", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = ownedByThisUser((root.path() / c.name).string());
    ASSERT_TRUE(owned) << owned.error().message;
    EXPECT_EQ(*owned, c.owned);
    auto targetOwned = targetOwnedByThisUser((root.path() / c.name).string());
    ASSERT_TRUE(targetOwned) << targetOwned.error().message;
    EXPECT_EQ(*targetOwned, c.targetOwned);
  }
  EXPECT_FALSE(ownedByThisUser((root.path() / "nothing").string()));
  EXPECT_FALSE(targetOwnedByThisUser((root.path() / "nothing").string()));
  EXPECT_TRUE(ownedByThisUser((root.path() / "our link to nothing").string()));
  EXPECT_FALSE(targetOwnedByThisUser((root.path() / "our link to nothing").string()));
}

// The effective user decides, as it does for what the process may write.
TEST(OwnedByThisUser, IsTheEffectiveUsersQuestion) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to be able to take another effective user";
  halvek::testing::TemporaryFolder root;
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path rootsFile = root.path() / "root's";
  const fs::path theirs = root.path() / "theirs";
  std::ofstream(rootsFile) << "x";
  std::ofstream(theirs) << "x";
  ASSERT_EQ(::lchown(theirs.c_str(), otherUser, otherUser), 0);

  ASSERT_EQ(::seteuid(otherUser), 0);
  auto theirsOwned = ownedByThisUser(theirs.string());
  auto rootsOwned = ownedByThisUser(rootsFile.string());
  ASSERT_EQ(::seteuid(0), 0);

  ASSERT_TRUE(theirsOwned && rootsOwned);
  EXPECT_TRUE(*theirsOwned);
  EXPECT_FALSE(*rootsOwned);
}

// A file of another user's named like a leftover is not ours to fill or
// remove, though the folder would let us do both.
TEST(OwnedByThisUser, AnotherUsersLeftoverIsNeitherTakenOverNorRemoved) {
  halvek::testing::TemporaryFolder root;
  const fs::path theirs = root.path() / ".halvek-0123456789abcdef-1";
  std::ofstream(theirs) << "their bytes";
  fs::permissions(theirs, fs::perms::all);
  ASSERT_EQ(::lchown(theirs.c_str(), otherUser, otherUser), 0);
  auto taken = TemporaryFile::takeOver(theirs.string());
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_FALSE(*taken);
  auto removed = removeUnheldTemporary(theirs.string());
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(*removed);
  EXPECT_EQ(halvek::testing::readFile(theirs), "their bytes");
}

}  // namespace
}  // namespace halvek::platform
