// What someone else may plant in a game root does not steer the sync: state
// files planted as links or pipes are replaced by regular files (never written
// through, never waited on), and a linked folder inside the client is written
// through only when the link and its end are the player's own. Each sync runs
// in a child under a deadline, so a sync that would block fails the test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/digest.h"
#include "support/launcher_process.h"
#include "support/mirror_suite.h"
#include "support/publishing.h"
#include "support/within_deadline.h"
#include "sync/sync_engine.h"

namespace halvek::sync {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

constexpr uid_t otherUser = 65534;  // nobody
const std::string stateFiles[] = {"sync-index.json", "approved.sha256"};

class PlantedInTheGameRoot : public testing::MirrorSuite {
 protected:
  void SetUp() override {
    MirrorSuite::SetUp();
    fs::remove_all(mirror->root() / "client");
    testing::writeFile(source.path(), "Main.exe", "client executable");
    testing::writeFile(source.path(), "Data/map.att", "map");
    testing::writeFile(source.path(), "Data/World1/terrain.att", "terrain");
    testing::publishClient(source.path(), mirror->root() / "client");
  }

  // "ok" or the sync's error; nothing when it did not end in time. The child
  // has a mirror client of its own: the suite's transport thread stays behind.
  std::optional<std::string> syncWithin(const fs::path& gameRoot) {
    return testing::reportWithin(testing::blockingDeadline, [&] {
      MirrorClient mirrors(testing::testMirrorConfig(mirror->base()));
      SyncOutcome outcome = syncClient(mirrors, progressState, gameRoot.string(), [](std::string_view) {});
      return outcome.status ? std::string("ok") : outcome.status.error().message;
    });
  }

  testing::TemporaryFolder source;
};

TEST_F(PlantedInTheGameRoot, StateFilesAsLinksOrPipesBecomeRegularFiles) {
  struct Case {
    std::string what;
    std::function<void(const fs::path& place, const fs::path& outside)> plant;
    bool outsideFiles;  // what the planted entries lead to, to stay as it is
  };
  const Case cases[] = {
      {"links to files elsewhere",
       [](const fs::path& place, const fs::path& outside) {
         testing::writeFile(outside.parent_path(), outside.filename().string(), "not to be touched");
         fs::create_symlink(outside, place);
       },
       true},
      {"pipes", [](const fs::path& place, const fs::path&) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder root, elsewhere;
    for (const auto& name : stateFiles) c.plant(root.path() / name, elsewhere.path() / name);

    auto report = syncWithin(root.path());
    ASSERT_TRUE(report) << "the sync did not end";
    EXPECT_EQ(*report, "ok");

    for (const auto& name : stateFiles) {
      SCOPED_TRACE(name);
      // Reading a pipe left in place would block the test.
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(root.path() / name)));
      if (c.outsideFiles) {
        EXPECT_EQ(readFile(elsewhere.path() / name), "not to be touched");
      }
    }
    EXPECT_EQ(readFile(root.path() / "approved.sha256"), base::sha256Text("client executable"));
    EXPECT_NE(readFile(root.path() / "sync-index.json").find("\"data/world1/terrain.att\""), std::string::npos);
  }
}

// Players move the large data folder to another disk and leave a link behind.
TEST_F(PlantedInTheGameRoot, ALinkedFolderIsWrittenThroughOnlyWhenAllOfItIsOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give files to another user";
  struct Case {
    std::string what;
    bool linkOurs;
    bool movedOurs;
    bool foreignLinkBelow;  // moved/World1 a link of ours to another user's folder
  };
  const Case cases[] = {
      {"our link to our folder", true, true, false},
      {"our link to another user's folder", true, false, false},
      {"another user's link to our folder", false, true, false},
      {"our link to our folder holding a link to another user's", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder root, elsewhere;
    const fs::path data = root.path() / "QarnMain" / "Data";
    const fs::path moved = elsewhere.path() / "moved";
    const fs::path theirs = elsewhere.path() / "theirs";
    fs::create_directories(data.parent_path());
    fs::create_directories(moved);
    fs::create_directories(theirs);
    ASSERT_EQ(::lchown(theirs.c_str(), otherUser, otherUser), 0);
    fs::create_symlink(moved, data);
    ASSERT_EQ(::lchown(data.c_str(), c.linkOurs ? ::geteuid() : otherUser, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::lchown(moved.c_str(), c.movedOurs ? ::geteuid() : otherUser, static_cast<gid_t>(-1)), 0);
    if (c.foreignLinkBelow) fs::create_symlink(theirs, moved / "World1");

    auto report = syncWithin(root.path());
    ASSERT_TRUE(report) << "the sync did not end";
    EXPECT_TRUE(fs::is_empty(theirs));
    if (c.linkOurs && c.movedOurs && !c.foreignLinkBelow) {
      EXPECT_EQ(*report, "ok");
      EXPECT_EQ(readFile(moved / "map.att"), "map");
      EXPECT_EQ(readFile(moved / "World1" / "terrain.att"), "terrain");
      continue;
    }
    const fs::path refused = c.foreignLinkBelow ? data / "World1" : data;
    EXPECT_EQ(*report, "Ссылка " + refused.string() + " или папка, куда она ведёт, принадлежит другому пользователю");
    if (!c.foreignLinkBelow) {
      EXPECT_TRUE(fs::is_empty(moved));
    }
  }
}

}  // namespace
}  // namespace halvek::sync
