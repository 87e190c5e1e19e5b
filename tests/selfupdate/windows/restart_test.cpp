// The whole hand-over between two launcher processes under wine: the harness
// (the real update and restart steps) replaces its own file, starts the new
// build with "--updated" and ends; or, when the new build cannot start, puts
// itself back and ends with status 1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/await_event.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "selfupdate/self_update.h"
#include "support/publishing.h"

namespace halvek::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::MirrorProcess;

// Build paths are Unix paths; this program reaches them through drive Z:.
std::string built(const std::string& path) { return "Z:" + path; }

void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct Recorded {
  std::string outcome;  // empty when nothing was recorded in time
  fs::path workingFolder;
};

// How often (500 ms apart) a held leftover is retried in these runs: the
// previous process may take its time to end on a loaded machine, and no
// verdict may hang on that.
const std::string removalAttempts = "360";
// The harness records at the latest a minute after its clean-up gave up.
constexpr auto recordLimit = std::chrono::minutes(5);

// What the harness run recorded, once it has; one run only.
Recorded awaitRecord(const fs::path& record) {
  Recorded recorded;
  const bool written = testing::awaitEvent(
      [&] {
        std::istringstream text(testing::readFile(record));
        std::string folder;
        if (!std::getline(text, recorded.outcome) || !std::getline(text, folder)) return false;
        recorded.workingFolder = folder;
        EXPECT_TRUE(text.peek() == EOF) << "more than one run recorded";
        return true;
      },
      recordLimit);
  if (!written) ADD_FAILURE() << "the harness never recorded its run in " << record;
  return written ? recorded : Recorded{};
}

std::vector<std::string> downloads(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".halvek-update-")) names.push_back(name);
  }
  return names;
}

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    harness = testing::readFile(built(HALVEK_UPDATE_HARNESS_PATH));
    ASSERT_FALSE(harness.empty());
    writeBytes(self, harness);
    fs::create_directories(mirror.root() / "updates");
  }

  // Offers the bytes as the next launcher build, published as the publisher does.
  void offer(const std::string& build) {
    const fs::path file = offered.path() / "Halvek.exe";
    writeBytes(file, build);
    testing::offerLauncherFeed(file, mirror.root(), 20261220);
    ASSERT_EQ(testing::readFile(mirror.root() / "updates" / "Halvek.exe"), build);
  }
  testing::LauncherRun run(const std::string& bases) {
    return testing::runLauncher(self.string(), {},
                                {{"HALVEK_PERSONAL", "yes"},
                                 {"HALVEK_SYNC_BASES", bases},
                                 {"HALVEK_LAUNCHER_VERSION", "20261219"},
                                 {"HALVEK_REMOVAL_ATTEMPTS", removalAttempts},
                                 {"HALVEK_READY_RECORD_LIMIT_SECONDS", "120"},
                                 {"HALVEK_HARNESS_RECORD", record.string()}});
  }

  MirrorProcess mirror;
  testing::TemporaryFolder folder;
  testing::TemporaryFolder offered;  // the builds before they are published
  fs::path self = folder.path() / "Halvek.exe";
  fs::path record = folder.path() / "record.txt";
  std::string harness;
};

TEST_F(Restart, TheNewBuildTakesOverAndRemovesThePreviousOne) {
  // The same program with bytes appended: another build, by its digest.
  const std::string next = harness + std::string("\0the next build", 15);
  offer(next);
  auto first = run(mirror.base());
  EXPECT_EQ(first.status, 0u);
  // Only the restarted process writes: the first one ended in the restart.
  Recorded restarted = awaitRecord(record);
  EXPECT_EQ(restarted.outcome, "updated-run=1 outcome=none");
  EXPECT_TRUE(fs::equivalent(restarted.workingFolder, folder.path())) << restarted.workingFolder;
  EXPECT_EQ(testing::readFile(self), next);
  EXPECT_FALSE(fs::exists(self.string() + ".old"));
  EXPECT_TRUE(downloads(folder.path()).empty());
  EXPECT_EQ(mirror.requestCount("/updates/ready.json"), 1u);  // the new build did not ask again
}

TEST_F(Restart, ANewBuildThatCannotStartIsSetAsideAndTheNextStartRemovesIt) {
  const std::string library = testing::readFile(built(HALVEK_NO_PROGRAM_PATH));
  offer(library);
  auto first = run(mirror.base());
  EXPECT_EQ(first.status, 1u);
  // The status alone would not say why: standard error does.
  EXPECT_TRUE(first.standardError.starts_with(std::string(selfupdate::restartFailedText))) << first.standardError;
  EXPECT_TRUE(first.standardError.ends_with("\n")) << first.standardError;
  EXPECT_EQ(testing::readFile(self), harness);
  EXPECT_EQ(testing::readFile(self.string() + ".bad"), library);
  EXPECT_FALSE(fs::exists(self.string() + ".old"));
  EXPECT_FALSE(fs::exists(record));

  // The next start runs the previous build again; without a feed it only cleans up.
  auto second = run("");
  EXPECT_EQ(second.status, 0u);
  EXPECT_EQ(awaitRecord(record).outcome, "updated-run=0 outcome=none");
  EXPECT_FALSE(fs::exists(self.string() + ".bad"));
  EXPECT_EQ(testing::readFile(self), harness);
}

}  // namespace
}  // namespace halvek::selfupdate
