// One publish at a time: the writing verbs hold their folder's lock, so two
// publishes at once never move the mirror back and every manifest that was
// live keeps its copy in replaced/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "common/publish_lock.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "support/launcher_process.h"
#include "support/mirror_layout.h"
#include "support/publishing.h"

namespace halvek::publish {
namespace {

namespace fs = std::filesystem;
using halvek::testing::LauncherRun;
using halvek::testing::readFile;

// Gives the path as UTF-8 on every platform. path.string() would use the active code page on
// Windows, and u8string() yields char8_t text, so its bytes are copied into a plain string.
std::string text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// Each publish runs the tool as a separate process against the same out_ folder, so locks are
// contested between real processes. Results are read back from the manifests on disk, not taken
// from what the tool prints.
class PublishLockRuns : public ::testing::Test {
 protected:
  fs::path client(const std::string& name, std::size_t bytes) {
    fs::path folder = folder_.path() / name;
    fs::create_directories(folder);
    std::ofstream(folder / "Main.exe", std::ios::binary) << "MZ " << name;
    // The fill letter depends only on the length of the name: "first" has 5 letters and gives 'f',
    // "second" has 6 and gives 'g'. Names of equal length with equal sizes therefore share one
    // data.bin digest, while Main.exe differs because it holds the name. The stream is a
    // temporary, closed at the end of the statement, so the file is complete when the folder is
    // returned.
    std::ofstream(folder / "data.bin", std::ios::binary) << std::string(bytes, static_cast<char>('a' + name.size()));
    return folder;
  }

  LauncherRun publish(const fs::path& from, std::int64_t version, std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{"client", "--quiet", "--version", std::to_string(version)};
    // Options go in front of the two folders, which stay last: source first, then the client
    // folder of the mirror.
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(text(from));
    arguments.push_back(text(out_));
    return halvek::testing::runLauncher(halvek::testing::publishToolPath(), arguments);
  }

  std::int64_t liveVersion() {
    return nlohmann::json::parse(readFile(out_ / halvek::testing::mirror::manifestName))["version"].get<std::int64_t>();
  }

  // The versions of the manifests kept in replaced/, read from the copies themselves.
  std::multiset<std::int64_t> replacedVersions() {
    // A multiset, so that a version kept twice would show up as two entries and fail the
    // comparison.
    std::multiset<std::int64_t> versions;
    // Before anything has been replaced the folder may not exist, and the iterator below would
    // throw on it.
    if (!fs::exists(out_ / "replaced")) return versions;
    for (const auto& entry : fs::directory_iterator(out_ / "replaced")) {
      versions.insert(nlohmann::json::parse(readFile(entry.path()))["version"].get<std::int64_t>());
    }
    return versions;
  }

  // The order of these three matters, as each path is built from the member above it.
  halvek::testing::TemporaryFolder folder_;
  fs::path root_ = folder_.path() / "mirror";
  fs::path out_ = root_ / "client";
};

TEST_F(PublishLockRuns, AHeldLockStopsANoWaitRunAndALeftLockFileBindsNobody) {
  const fs::path small = client("small", 16);
  // Creates out_ as well; the fixture itself only names that folder, and the lock file below is
  // placed in it.
  ASSERT_EQ(publish(small, 1).status, 0u);
  {
    auto held = platform::LockFile::take(text(out_ / std::string(publishLockName)));
    // Two checks: that the call itself did not fail, and that it yielded a lock.
    ASSERT_TRUE(held && *held);
    // With --no-wait the run must give up at once. The test holds the lock until the end of this
    // block, so a run that waited would never return.
    auto refused = publish(client("next", 32), 2, {"--no-wait"});
    EXPECT_EQ(refused.status, 1u);
    EXPECT_NE(refused.standardError.find("another publish is running here"), std::string::npos)
        << refused.standardError;
    EXPECT_NE(refused.standardError.find(std::string(publishLockName)), std::string::npos);
    EXPECT_EQ(liveVersion(), 1);
  }
  // A killed run leaves its lock file, whose lock went with it.
  std::ofstream(out_ / std::string(publishLockName)) << "";
  // The lock file exists but nobody holds a lock on it, so even a run that may not wait goes
  // through. Afterwards the file is gone, removed with the finished run.
  auto published = publish(client("later", 48), 3, {"--no-wait"});
  EXPECT_EQ(published.status, 0u) << published.standardError;
  EXPECT_EQ(liveVersion(), 3);
  EXPECT_FALSE(fs::exists(out_ / std::string(publishLockName)));
}

TEST_F(PublishLockRuns, TwoPublishesAtOnceEndOnTheHigherVersionAndKeepEveryReplacedOne) {
  ASSERT_EQ(publish(client("first", 16), 4).status, 0u);
  // 24 << 20 is 25'165'824 bytes, so version 5 has far more to read and write than version 6,
  // which gives the two runs time to overlap.
  const fs::path big = client("big", 24 << 20);
  const fs::path small = client("small", 64);
  // std::launch::async is needed: under the default policy a call may be deferred until get(), and
  // the publishes would then run one after the other.
  auto five = std::async(std::launch::async, [&] { return publish(big, 5); });
  auto six = std::async(std::launch::async, [&] { return publish(small, 6); });
  const LauncherRun fiveRun = five.get();
  const LauncherRun sixRun = six.get();

  // Six must succeed in either order, being above both 4 and 5. Only the outcome of five depends
  // on who takes the lock first, so the test accepts both outcomes and checks what each must leave
  // behind.
  ASSERT_EQ(sixRun.status, 0u) << sixRun.standardError;
  EXPECT_EQ(liveVersion(), 6);
  if (fiveRun.status == 0) {
    // Five went first: both manifests it and six replaced are kept.
    EXPECT_EQ(replacedVersions(), (std::multiset<std::int64_t>{4, 5}));
  } else {
    // Six went first; five, not above it, replaced nothing.
    EXPECT_EQ(fiveRun.status, 1u);
    EXPECT_NE(fiveRun.standardError.find("above"), std::string::npos) << fiveRun.standardError;
    EXPECT_EQ(replacedVersions(), (std::multiset<std::int64_t>{4}));
  }
  EXPECT_FALSE(fs::exists(out_ / std::string(publishLockName)));
}

// Ctrl-C leaves temporaries on the served folders: check names them, and the
// next writing run, which alone writes there under the lock, removes them;
// one that another process still holds stays.
TEST_F(PublishLockRuns, TemporariesOfAnInterruptedRunAreNotedThenRemovedByTheNextRun) {
  // Makes the client folder and its "o", where the leftovers are then placed by hand.
  ASSERT_EQ(publish(client("first", 16), 1).status, 0u);
  std::ofstream(out_ / "o" / ".halvek-4711", std::ios::binary) << std::string(1000, 'o');
  std::ofstream(out_ / ".halvek-4712", std::ios::binary) << "manifest part";
  // The third temporary is empty and stays held by this process until the test ends, so it stands
  // for one still in use.
  auto held = platform::TemporaryFile::createHeld(text(out_) + "/o", ".halvek-");
  ASSERT_TRUE(held) << held.error().message;

  auto checked = halvek::testing::runLauncher(halvek::testing::publishToolPath(), {"check", "--quiet", text(root_)});
  EXPECT_EQ(checked.status, 0u) << checked.standardOutput;
  // The two are .halvek-4711 with 1000 bytes and the held one with none: check counts both,
  // without telling them apart.
  EXPECT_NE(checked.standardOutput.find("note: 2 temporaries (1000 bytes) left by an interrupted run in " +
                                        text(root_) + "/client/o"),
            std::string::npos)
      << checked.standardOutput;
  EXPECT_NE(checked.standardOutput.find("note: 1 temporary (13 bytes) left by an interrupted run in " + text(root_) + "/client"),
            std::string::npos)
      << checked.standardOutput;

  // The content differs from the first publish, so this run has something to write and does not
  // end as a publish without change.
  auto next = publish(client("second", 32), 2);
  ASSERT_EQ(next.status, 0u) << next.standardError;
  // Only one is removed from "o" here, though check counted two: the held one is passed over. The
  // message appears even with --quiet.
  EXPECT_NE(next.standardError.find("removed 1 temporary (1000 bytes) left by an interrupted run in " +
                                    text(out_) + "/o"),
            std::string::npos)
      << next.standardError;
  EXPECT_FALSE(fs::exists(out_ / "o" / ".halvek-4711"));
  EXPECT_FALSE(fs::exists(out_ / ".halvek-4712"));
  EXPECT_TRUE(fs::exists(fs::path(held->path())));
}

// prune judges an object unlisted by its time: one that a new manifest lists
// again (a rollback) is young again, so no prune takes it meanwhile.
TEST_F(PublishLockRuns, AnObjectListedAgainIsYoungAgainForPrune) {
  const fs::path first = client("first", 16);
  ASSERT_EQ(publish(first, 1).status, 0u);
  // Objects are named by the digest of their bytes, so the path can be worked out from the source
  // file.
  const fs::path object = out_ / "o" / base::sha256Text(readFile(first / "data.bin"));
  ASSERT_TRUE(fs::exists(object));
  const auto month = std::chrono::hours(24 * 30);
  // Both this and the comparison below use the file clock's own now(), since its epoch need not
  // match that of the system clock.
  fs::last_write_time(object, fs::file_time_type::clock::now() - month);
  // The same bytes are published, so the object is already in place; what has to change is its
  // time, from 30 days ago to within the last hour.
  ASSERT_EQ(publish(first, 2).status, 0u);
  EXPECT_GT(fs::last_write_time(object), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// A publish of what is live already writes nothing and says so; --force
// publishes it as a new version all the same.
TEST_F(PublishLockRuns, APublishWithNoChangeWritesNothingUnlessForced) {
  const fs::path same = client("same", 16);
  ASSERT_EQ(publish(same, 1).status, 0u);
  const std::string live = readFile(out_ / halvek::testing::mirror::manifestName);
  // Asks for a higher version with the same files: the version number alone does not count as a
  // change.
  auto again = publish(same, 2);
  ASSERT_EQ(again.status, 0u) << again.standardError;
  EXPECT_NE(again.standardOutput.find("no change: the manifest "), std::string::npos) << again.standardOutput;
  EXPECT_EQ(readFile(out_ / halvek::testing::mirror::manifestName), live);
  EXPECT_TRUE(replacedVersions().empty());
  // Version 2 is still free, because the run before it left version 1 live. The manifest of
  // version 1 now becomes a replaced copy.
  auto forced = publish(same, 2, {"--force"});
  ASSERT_EQ(forced.status, 0u) << forced.standardError;
  EXPECT_EQ(liveVersion(), 2);
  EXPECT_EQ(replacedVersions(), (std::multiset<std::int64_t>{1}));
}

// Unlike publish(), which is given the client folder, rollback() passes the mirror's root.
class Rollback : public PublishLockRuns {
 protected:
  LauncherRun rollback(std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{"rollback", "--quiet"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(text(root_));
    return halvek::testing::runLauncher(halvek::testing::publishToolPath(), arguments);
  }
  // Tells which content is live whatever its version number, which a rollback changes. A path that
  // is not listed gives an empty string, which equals no digest, so the comparison fails instead
  // of throwing.
  std::string liveDigestOf(const std::string& path) {
    const auto manifest = nlohmann::json::parse(readFile(out_ / halvek::testing::mirror::manifestName));
    for (const auto& file : manifest["files"]) {
      if (file["p"] == path) return file["h"];
    }
    return {};
  }
};

TEST_F(Rollback, TheOldContentGoesLiveAsAHigherVersionOnlyWhenEveryObjectIsThere) {
  const fs::path first = client("first", 16);
  ASSERT_EQ(publish(first, 1).status, 0u);
  ASSERT_EQ(publish(client("second", 32), 2).status, 0u);
  const std::string firstData = base::sha256Text(readFile(first / "data.bin"));

  // Without --to the run goes back to the latest replaced manifest, here the only one: version 1.
  auto back = rollback();
  ASSERT_EQ(back.status, 0u) << back.standardError;
  EXPECT_NE(back.standardOutput.find("the content of version 1 "), std::string::npos) << back.standardOutput;
  // The test names no version, so it can only require one above the 2 that was live.
  EXPECT_GT(liveVersion(), 2);
  EXPECT_EQ(liveDigestOf("data.bin"), firstData);
  // The manifest of version 2 was live until now and gets its copy too, while the copy of version
  // 1 stays. The second refusal below needs that copy of version 2.
  EXPECT_EQ(replacedVersions(), (std::multiset<std::int64_t>{1, 2}));

  struct Case {
    std::string what;
    std::vector<std::string> options;
    std::function<void()> before;
    std::string shown;
  };
  // The order matters, since a removed object stays removed. That object belongs to "second" (32
  // times 'g'), not to the live content (16 times 'f'). Version 2 has a replaced copy, so its case
  // gets past the search for a manifest and stops at the missing object.
  const std::vector<Case> refusals{
      {"a version never replaced", {"--to", "99"}, [] {}, "holds no replaced manifest of version 99"},
      {"an object gone", {"--to", "2"},
       [&] { fs::remove(out_ / "o" / base::sha256Text(readFile(folder_.path() / "second" / "data.bin"))); },
       ": missing; nothing rolled back"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    // Read before the rollback, so that the whole manifest can be compared byte for byte: a
    // refusal must leave it untouched.
    const std::string live = readFile(out_ / halvek::testing::mirror::manifestName);
    c.before();
    auto refused = rollback(c.options);
    EXPECT_EQ(refused.status, 1u);
    EXPECT_NE(refused.standardError.find(c.shown), std::string::npos) << refused.standardError;
    EXPECT_EQ(readFile(out_ / halvek::testing::mirror::manifestName), live);
  }
  // Given the client folder where the mirror's root belongs, the verb must say so and stop.
  auto wrongFolder = halvek::testing::runLauncher(halvek::testing::publishToolPath(), {"rollback", text(out_)});
  EXPECT_EQ(wrongFolder.status, 1u);
  EXPECT_NE(wrongFolder.standardError.find("is a mirror's client folder"), std::string::npos);
}

}  // namespace
}  // namespace halvek::publish
