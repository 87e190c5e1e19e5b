// When the update action asks the feed at all, and what it does with the
// answer, in-process; only outcomes that leave this test program untouched.
#include "selfupdate/self_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/arguments.h"
#include "control/progress.h"
#include "install/game_folder.h"
#include "selfupdate/update_install.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"
#include "support/scoped_settings.h"
#include "base/digest.h"

namespace halvek::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::MirrorProcess;
using testing::MirrorRule;

const std::string readyPath = "/updates/ready.json";
const std::string launcherPath = "/updates/Halvek.exe";
const std::string marker = "before the update";

class SelfUpdate : public testing::MirrorSuite {
 protected:
  void SetUp() override {
    MirrorSuite::SetUp();
    control::progressState().setPhase(marker);
  }
  void TearDown() override { app::setLaunchSwitches({}); }

  static std::string ready(std::int64_t version, const std::string& digest) {
    return R"({"version": )" + std::to_string(version) + R"(, "sha256": ")" + digest + R"("})";
  }
  static std::string outcome(const Result<bool>& updated) {
    return updated ? (*updated ? "updated" : "no update") : updated.error().message;
  }

};

TEST_F(SelfUpdate, ReturnsAtOnceWithoutAskingWhenItMayNotRun) {
  struct Case {
    std::string what;
    std::function<void(app::BuildSettings&)> change;
    bool updatedRun = false;
  };
  const Case cases[] = {
      {"started with --updated", [](app::BuildSettings&) {}, true},
      {"release mode", [](app::BuildSettings& s) { s.personal = "no"; }},
      {"mirror credentials", [](app::BuildSettings& s) { s.syncAuth = "user:secret"; }},
      {"no client base", [](app::BuildSettings& s) { s.syncBases = mirror->url("/mirror/"); }},
      {"version not a number", [](app::BuildSettings& s) { s.launcherVersion = "abc"; }},
      {"version 0", [](app::BuildSettings& s) { s.launcherVersion = std::string(1, '0'); }},
      {"version with trailing text", [](app::BuildSettings& s) { s.launcherVersion = "20261219x"; }},
      {"version empty", [](app::BuildSettings& s) { s.launcherVersion = ""; }},
  };
  mirror->setRule(readyPath, MirrorRule{.body = ready(99999999, std::string(64, 'a'))});
  for (const Case& c : cases) {
    testing::ScopedSettings s([&](app::BuildSettings& b) {
      b.personal = "yes";
      b.syncBases = mirror->base();
      b.syncAuth = "";
      b.launcherVersion = "20261219";
      c.change(b);
    });
    app::setLaunchSwitches({.updatedRun = c.updatedRun, .movedFrom = {}});
    EXPECT_EQ(outcome(selfUpdate()), "no update") << c.what;
    EXPECT_EQ(control::progressState().progressText().text, marker) << c.what;
  }
  EXPECT_EQ(mirror->requests().size(), 0u);
}

TEST_F(SelfUpdate, AsksTheFeedAndDownloadsOnlyWhenANewerDifferentBuildIsOffered) {
  auto self = install::selfPath();
  ASSERT_TRUE(self);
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
    testing::ScopedSettings s([&](app::BuildSettings& b) {
      b.personal = "yes";
      b.syncBases = c.bases;
      b.syncAuth = "";
      b.launcherVersion = "20261219";
    });
    if (c.rule) mirror->setRule(readyPath, *c.rule);
    control::progressState().setPhase(marker);
    EXPECT_EQ(outcome(selfUpdate()), c.expected) << c.what;
    EXPECT_EQ(control::progressState().progressText().text, checkingVersionPhase) << c.what;
  }
  EXPECT_EQ(mirror->requestCount(launcherPath), 1u);
  EXPECT_EQ(platform::sum(*self).value_or(""), *running);
}

}  // namespace
}  // namespace halvek::selfupdate
