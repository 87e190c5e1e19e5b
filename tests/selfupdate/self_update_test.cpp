// When the update action asks the feed at all, and what it does with the
// answer, in-process; only outcomes that leave this test program untouched.
#include "selfupdate/self_update.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "control/progress.h"
#include "install/game_folder.h"
#include "platform/files.h"
#include "selfupdate/update_install.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"

namespace halvek::selfupdate {
namespace {

using testing::MirrorRule;

const std::string readyPath = "/updates/ready.json";
const std::string launcherPath = "/updates/Halvek.exe";
// Stands in the progress text before each run. If it is still there afterwards, the action
// returned without reporting a phase; if checkingVersionPhase has replaced it, the action got as
// far as the feed.
const std::string marker = "before the update";

// The mirror settings the channel is made of, and the run's own values.
struct Inputs {
  // These two reach the action only through updateBases, so credentials or a missing client base
  // show up there as an empty list of bases.
  std::string syncBases, syncAuth;
  UpdateConfig config;
};

class SelfUpdate : public testing::MirrorSuite {
 protected:
  void SetUp() override {
    // The override replaces the suite's own set-up, so that has to be called, and before the
    // marker is written.
    MirrorSuite::SetUp();
    progressState.setPhase(marker);
  }

  Result<bool> run(const Inputs& in) {
    const UpdateChannel channel{.transport = client().transport(), .bases = updateBases(in.syncBases, in.syncAuth)};
    return selfUpdate(channel, in.config, progressState);
  }

  // The digest goes into the JSON unescaped, so it must not contain quotes or backslashes.
  static std::string ready(std::int64_t version, const std::string& digest) {
    return R"({"version": )" + std::to_string(version) + R"(, "sha256": ")" + digest + R"("})";
  }
  // Folds the three possible results, an error, true and false, into one text, so that a table row
  // needs a single expected value.
  static std::string outcome(const Result<bool>& updated) {
    return updated ? (*updated ? "updated" : "no update") : updated.error().message;
  }
};

TEST_F(SelfUpdate, ReturnsAtOnceWithoutAskingWhenItMayNotRun) {
  struct Case {
    std::string what;
    std::function<void(Inputs&)> change;
  };
  const Case cases[] = {
      {"started with --updated", [](Inputs& in) { in.config.updatedRun = true; }},
      {"mirror credentials", [](Inputs& in) { in.syncAuth = "user:secret"; }},
      {"no client base", [](Inputs& in) { in.syncBases = mirror->url("/mirror/"); }},
      {"version not a number", [](Inputs& in) { in.config.launcherVersion = "abc"; }},
      {"version 0", [](Inputs& in) { in.config.launcherVersion = std::string(1, '0'); }},
      {"version with trailing text", [](Inputs& in) { in.config.launcherVersion = "20261219x"; }},
      {"version empty", [](Inputs& in) { in.config.launcherVersion = ""; }},
  };
  // Offers a far newer build with a well-formed digest, so a case that got past the early checks
  // would have something to fetch and would show in the request count.
  mirror->setRule(readyPath, MirrorRule{.body = ready(99999999, std::string(64, 'a'))});
  for (const Case& c : cases) {
    // Every case starts from fresh values that would allow an update and spoils one of them.
    // selfPath is an error throughout, and the expected outcome is still "no update", so returning
    // early must not depend on it.
    Inputs in{.syncBases = mirror->base(),
              .syncAuth = "",
              .config = {.launcherVersion = "20261219", .updatedRun = false, .selfPath = fail("not asked for")}};
    c.change(in);
    EXPECT_EQ(outcome(run(in)), "no update") << c.what;
    EXPECT_EQ(progressState.progressText().text, marker) << c.what;
  }
  // Checked once for all seven cases together: not one of them may have reached the mirror.
  EXPECT_EQ(mirror->requests().size(), 0u);
}

TEST_F(SelfUpdate, AsksTheFeedAndDownloadsOnlyWhenANewerDifferentBuildIsOffered) {
  auto self = install::selfPath();
  ASSERT_TRUE(self);
  // Serves twice: as the offered digest in the row for the running build, and at the end as proof
  // that the program file was not replaced.
  auto running = platform::sum(*self);
  ASSERT_TRUE(running);
  struct Case {
    std::string what;
    std::string bases;
    std::optional<MirrorRule> rule;
    std::string expected;
  };
  const Case cases[] = {
      {"feed unreachable", "https://127.0.0.1:1/client/", {}, "Сервер обновлений недоступен"},
      {"bad record", mirror->base(), MirrorRule{.body = "{}"}, invalidReadyText},
      {"same version", mirror->base(), MirrorRule{.body = ready(20261219, std::string(64, 'a'))}, "no update"},
      {"newer, no digest", mirror->base(), MirrorRule{.body = ready(20261220, "")}, "no update"},
      {"newer, but the running build", mirror->base(), MirrorRule{.body = ready(20261220, *running)}, "no update"},
      // A newer build that the mirror then cannot deliver: the download was tried.
      {"newer, download missing", mirror->base(), MirrorRule{.body = ready(20261220, std::string(64, 'a'))},
       "Сервер обновлений ответил 404"},
  };
  for (const Case& c : cases) {
    if (c.rule) mirror->setRule(readyPath, *c.rule);
    // The previous case leaves checkingVersionPhase behind; without the reset, a run that set no
    // phase at all would pass the check below.
    progressState.setPhase(marker);
    Inputs in{.syncBases = c.bases,
              .syncAuth = "",
              .config = {.launcherVersion = "20261219", .updatedRun = false, .selfPath = *self}};
    EXPECT_EQ(outcome(run(in)), c.expected) << c.what;
    EXPECT_EQ(progressState.progressText().text, checkingVersionPhase) << c.what;
  }
  // Of all the rows only the last may ask for the program itself; the others must stop at the
  // record or before it.
  EXPECT_EQ(mirror->requestCount(launcherPath), 1u);
  // If the file cannot be read, the empty fallback differs from the digest and the check fails.
  EXPECT_EQ(platform::sum(*self).value_or(""), *running);
}

}  // namespace
}  // namespace halvek::selfupdate
