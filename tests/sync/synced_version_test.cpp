// Versions that only go up, to the player: a mirror whose manifest is older
// than the one this player synced last is passed over, and with no mirror
// current the files stay as they are.
#include "sync/synced_version.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/launcher_process.h"
#include "support/mirror_suite.h"
#include "support/publishing.h"
#include "sync/sync_engine.h"

namespace halvek::sync {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

class SyncedVersion : public testing::MirrorSuite {
 protected:
  void SetUp() override {
    MirrorSuite::SetUp();
    for (const char* folder : {"client", "second", "third"}) {
      fs::remove_all(mirror->root() / folder);
      fs::create_directories(mirror->root() / folder);
    }
  }

  // The client with one file of this content, published below the mirror's
  // folder at that version.
  void publishAt(const std::string& folder, std::int64_t version, const std::string& content) {
    testing::TemporaryFolder source;
    writeFile(source.path(), "Main.exe", content);
    auto run = testing::runLauncher(testing::publishToolPath(),
                                    {"client", "--quiet", "--force", "--version", std::to_string(version),
                                     source.path().string(), (mirror->root() / folder).string()});
    ASSERT_EQ(run.status, 0u) << run.standardError;
  }

  SyncOutcome syncFrom(MirrorClient& mirrors) {
    return syncClient(mirrors, progressState, root.path().string(), [](std::string_view) {});
  }
  SyncOutcome sync() { return syncFrom(client()); }

  std::string clientFile() const { return readFile(root.path() / "QarnMain" / "Main.exe"); }
  std::int64_t remembered() const {
    return readSyncedVersion((root.path() / std::string(syncedVersionFileName)).string());
  }

  testing::TemporaryFolder root;
};

TEST_F(SyncedVersion, AStaleOnlyMirrorLeavesTheFilesAndSaysSo) {
  publishAt("client", 10, "version ten");
  {
    auto synced = sync();
    ASSERT_TRUE(synced.status) << synced.status.error().message;
  }
  EXPECT_EQ(remembered(), 10);

  publishAt("client", 5, "version five");
  SyncOutcome stale = sync();
  ASSERT_FALSE(stale.status);
  EXPECT_EQ(stale.status.error().message, staleMirrorsText(5, 10));
  EXPECT_EQ(clientFile(), "version ten");
  EXPECT_EQ(remembered(), 10);

  // A higher version is taken again, and raises what is remembered.
  publishAt("client", 11, "version eleven");
  {
    auto synced = sync();
    ASSERT_TRUE(synced.status) << synced.status.error().message;
  }
  EXPECT_EQ(clientFile(), "version eleven");
  EXPECT_EQ(remembered(), 11);
}

TEST_F(SyncedVersion, AFailoverToAStaleMirrorGoesOnToTheNextCurrentOne) {
  publishAt("client", 10, "version ten");
  {
    auto synced = sync();
    ASSERT_TRUE(synced.status) << synced.status.error().message;
  }
  publishAt("second", 5, "version five");
  publishAt("third", 12, "version twelve");
  // The first mirror is gone; the failover lands on the second, which the
  // new version has not reached yet.
  MirrorClient mirrors(testing::testMirrorConfig("https://127.0.0.1:1/client/|" + mirror->url("/second/") + "|" +
                                                 mirror->url("/third/")));
  SyncOutcome outcome = syncFrom(mirrors);
  ASSERT_TRUE(outcome.status) << outcome.status.error().message;
  EXPECT_EQ(clientFile(), "version twelve");
  EXPECT_EQ(remembered(), 12);
  EXPECT_EQ(mirrors.rememberedMirror(), 2);

  // With the third one stale as well, nothing is current: the files stay.
  publishAt("third", 7, "version seven");
  SyncOutcome stale = syncFrom(mirrors);
  ASSERT_FALSE(stale.status);
  EXPECT_EQ(stale.status.error().message, staleMirrorsText(7, 12));
  EXPECT_EQ(clientFile(), "version twelve");
}

TEST_F(SyncedVersion, VersionZeroIsNeverComparedNorRemembered) {
  const fs::path manifestPath = mirror->root() / "client" / std::string(testing::mirror::manifestName);
  auto setVersionZero = [&] {
    auto manifest = nlohmann::ordered_json::parse(readFile(manifestPath));
    manifest["version"] = 0;
    writeFile(manifestPath.parent_path(), manifestPath.filename().string(), manifest.dump());
  };
  // Taken with nothing remembered, and remembers nothing.
  publishAt("client", 3, "version zero");
  setVersionZero();
  {
    auto synced = sync();
    ASSERT_TRUE(synced.status) << synced.status.error().message;
  }
  EXPECT_EQ(clientFile(), "version zero");
  EXPECT_EQ(remembered(), 0);

  // Taken below a remembered version as well, which stays.
  publishAt("client", 20, "version twenty");
  {
    auto synced = sync();
    ASSERT_TRUE(synced.status) << synced.status.error().message;
  }
  publishAt("client", 21, "unversioned again");
  setVersionZero();
  {
    auto synced = sync();
    ASSERT_TRUE(synced.status) << synced.status.error().message;
  }
  EXPECT_EQ(clientFile(), "unversioned again");
  EXPECT_EQ(remembered(), 20);
}

}  // namespace
}  // namespace halvek::sync
