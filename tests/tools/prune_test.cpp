// "prune": objects no recent manifest lists leave the mirror, after the grace
// period; what players still syncing an earlier manifest need stays.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/digest.h"
#include "common/mirror_names.h"
#include "platform/files.h"
#include "prune/prune.h"
#include "support/launcher_process.h"
#include "support/mirror_layout.h"
#include "support/publishing.h"

namespace halvek::publish {
namespace {

namespace fs = std::filesystem;
using halvek::testing::writeFile;

// Passed to prune() by the fixture's run(), so ages there are measured from a fixed moment and not
// from the machine's clock. A run of the tool as a process does not receive this value.
constexpr std::int64_t now = 1'800'000'000;
constexpr std::int64_t day = 86'400;

class Prune : public ::testing::Test {
 protected:
  fs::path client() const { return root_ / "client"; }
  fs::path objects() const { return client() / "o"; }

  // A manifest listing one object per content, written as the current one or
  // as a copy replaced at the given time.
  std::string manifestOf(std::int64_t version, const std::vector<std::string>& contents) {
    // Two contents under version 10 give {"version":10,"files":[{"p":"f0",...},{"p":"f1",...}]}.
    // Only the size and digest of a content enter the JSON, never its text, so contents need no
    // escaping.
    std::string files;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      // The leading std::string is needed because two plain character pointers cannot be added.
      files += std::string(i ? "," : "") + R"({"p":"f)" + std::to_string(i) + R"(","s":)" +
               std::to_string(contents[i].size()) + R"(,"h":")" + base::sha256Text(contents[i]) + R"("})";
    }
    return R"({"version":)" + std::to_string(version) + R"(,"files":[)" + files + "]}";
  }
  void current(std::int64_t version, const std::vector<std::string>& contents) {
    writeFile(client(), std::string(halvek::testing::mirror::manifestName), manifestOf(version, contents));
  }
  // The time goes into the copy's name and the version into both name and text. The file's own
  // modified time is left as the write made it.
  void replaced(std::int64_t at, std::int64_t version, const std::vector<std::string>& contents) {
    writeFile(client() / "replaced", replacedManifestName(at, version, halvek::testing::mirror::manifestName),
              manifestOf(version, contents));
  }
  // An object written at the given time (Unix seconds).
  void object(const std::string& content, std::int64_t writtenAt, bool withMap = false) {
    // This is the same digest manifestOf() writes as "h", so an object counts as listed exactly
    // when its content is also given to current() or replaced().
    const std::string name = base::sha256Text(content);
    writeFile(objects(), name, content);
    // The time is set after the write, since writing would stamp the file with the machine's time
    // again.
    setTime(objects() / name, writtenAt);
    if (withMap) {
      writeFile(objects(), name + ".chunks", "map");
      setTime(objects() / (name + ".chunks"), writtenAt);
    }
  }
  // Seconds become nanoseconds: 1'800'000'000 turns into 1.8e18, which still fits a signed 64-bit
  // integer (about 9.2e18). A failed assertion here marks the test as failed but returns only from
  // this helper, so the test body goes on.
  static void setTime(const fs::path& file, std::int64_t unixSeconds) {
    ASSERT_TRUE(platform::setModifiedTime(file.string(), unixSeconds * 1'000'000'000));
  }
  // Looks at one level only and throws if the folder does not exist, so a test must have written
  // something there first.
  std::set<std::string> names(const fs::path& folder) const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
  }
  // Seven days before now is 1'799'395'200; the tests place their files well to either side of
  // that moment. The result may be an error, so callers check it before reading the summary.
  Result<PruneSummary> run(bool dryRun = false) {
    return prune({.mirror = root_.string(),
                  .manifestName = std::string(halvek::testing::mirror::manifestName),
                  .keepManifests = 2,
                  .olderThanDays = 7,
                  .dryRun = dryRun,
                  .now = now});
  }

  // Must stay above root_, whose initialiser calls folder_.path(): members are initialised in the
  // order they are declared.
  halvek::testing::TemporaryFolder folder_;
  fs::path root_ = folder_.path() / "mirror";
};

TEST_F(Prune, RemovesOnlyWhatNoRecentManifestListsOnceItIsOld) {
  const std::int64_t old = now - 30 * day;
  current(10, {"current"});
  // The copies, latest first: within the grace period (its players may still
  // be syncing), then the second of the last 2 (kept whatever its age), then
  // two that are old and beyond them.
  replaced(now - 1 * day, 11, {"still syncing"});
  replaced(now - 20 * day, 9, {"second latest"});
  replaced(now - 21 * day, 8, {"third latest"});
  replaced(now - 22 * day, 7, {"fourth latest"});
  const struct {
    std::string content;
    std::int64_t writtenAt;
    bool withMap;
    bool stays;
  } rows[] = {
      {"current", old, true, true},
      {"second latest", old, false, true},
      {"third latest", old, false, false},
      {"fourth latest", old, true, false},
      {"still syncing", old, false, true},
      {"listed by none", old, true, false},
      {"written an hour ago", now - 3600, false, true},  // a publish running meanwhile
  };
  for (const auto& row : rows) object(row.content, row.writtenAt, row.withMap);
  // A map whose object is gone goes by its own age; a temporary file of an
  // interrupted run goes, however young.
  writeFile(objects(), base::sha256Text("map alone") + ".chunks", "map");
  setTime(objects() / (base::sha256Text("map alone") + ".chunks"), old);
  // No time is set on this one, so it carries the moment it was written and its age cannot be what
  // removes it.
  writeFile(objects(), ".halvek-12345", "a temporary file");
  const auto before = names(objects());

  // The dry run has to come first, while everything is still there. Its list is then held against
  // that of the real run, so the two must agree on every name.
  auto dry = run(true);
  ASSERT_TRUE(dry) << dry.error().message;
  EXPECT_EQ(names(objects()), before) << "a dry run removes nothing";

  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->removed, dry->removed);
  // Built from the rows alone. The lone map and the temporary file are deliberately in no row, so
  // the comparison of names below also proves that both are gone.
  std::set<std::string> expected;
  std::size_t removed = 0;
  for (const auto& row : rows) {
    const std::string name = base::sha256Text(row.content);
    if (row.stays) {
      expected.insert(name);
      if (row.withMap) expected.insert(name + ".chunks");
    } else {
      // Counts three objects: "third latest", "fourth latest" and "listed by none". Their maps are
      // not counted, nor is the map without an object.
      ++removed;
    }
  }
  EXPECT_EQ(names(objects()), expected);
  EXPECT_EQ(summary->removedObjects, removed);
  // Four objects stay and one of them has a map, so expected holds five names and the count is 5 -
  // 1 = 4.
  EXPECT_EQ(summary->keptObjects, expected.size() - 1);  // less current's map
  EXPECT_EQ(summary->removedTemporaries, 1u);
  // Removed files are named relative to the client folder, with a forward slash.
  EXPECT_NE(std::find(summary->removed.begin(), summary->removed.end(), "o/.halvek-12345"), summary->removed.end());
  EXPECT_EQ(summary->removedCopies, 2u);
  // The copies kept: the two latest (one within the grace period) and none older.
  EXPECT_EQ(names(client() / "replaced"),
            (std::set<std::string>{replacedManifestName(now - 1 * day, 11, halvek::testing::mirror::manifestName),
                                   replacedManifestName(now - 20 * day, 9, halvek::testing::mirror::manifestName)}));
}

TEST_F(Prune, RemovesNothingWithoutACurrentManifestTheLauncherReads) {
  // Old and listed nowhere, so it would be the first thing to go if the run did not stop at the
  // manifest.
  object("anything", now - 30 * day);
  for (const std::string manifest : {"", R"({"files":[]})"}) {
    SCOPED_TRACE(manifest);
    // An empty text writes no file at all. The passes share one folder, and a manifest written in
    // one is still there in the next, so the pass without a manifest has to come before the other.
    if (!manifest.empty()) writeFile(client(), std::string(halvek::testing::mirror::manifestName), manifest);
    auto summary = run();
    ASSERT_FALSE(summary);
    EXPECT_NE(summary.error().message.find("nothing removed"), std::string::npos) << summary.error().message;
    EXPECT_EQ(names(objects()).size(), 1u);
  }
}

TEST_F(Prune, TheToolNamesWhatADryRunWouldRemove) {
  current(2, {"current"});
  object("current", now - 30 * day);
  // A fixed time in 2001, because the tool runs as its own process and reads the real clock. A
  // time counted back from the constant now could lie in that clock's future.
  object("stale", 1'000'000'000);  // long ago
  const auto tool = halvek::testing::publishToolPath();
  auto dry = halvek::testing::runLauncher(tool, {"prune", "--dry-run", "--older-than", "1", root_.string()});
  ASSERT_EQ(dry.status, 0u) << dry.standardError;
  EXPECT_NE(dry.standardOutput.find("would remove o/" + base::sha256Text("stale") + "\n"), std::string::npos)
      << dry.standardOutput;
  // "stale" is 5 bytes, which rounds to 0.0 MB, and the test makes no replaced copies, hence the
  // 0.
  EXPECT_NE(dry.standardOutput.find("would remove 1 object (5 bytes, 0.0 MB) and 0 replaced manifests"),
            std::string::npos)
      << dry.standardOutput;
  EXPECT_EQ(names(objects()).size(), 2u);

  // No age is given here, so the tool's own default applies.
  auto done = halvek::testing::runLauncher(tool, {"prune", root_.string()});
  ASSERT_EQ(done.status, 0u) << done.standardError;
  EXPECT_EQ(names(objects()), (std::set<std::string>{base::sha256Text("current")}));
  // In turn: no folder, a negative age, a count that is no number, and one argument too many. Each
  // must end with status 2, which sets a wrong command line apart from a run that fails.
  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {"prune"}, {"prune", "--older-than", "-1", root_.string()}, {"prune", "--keep-manifests", "x", root_.string()},
           {"prune", root_.string(), "more"}}) {
    EXPECT_EQ(halvek::testing::runLauncher(tool, wrong).status, 2u) << wrong.back();
  }
}

}  // namespace
}  // namespace halvek::publish
