// A table of channel faults against the release-mode repair of the test kit,
// driven through its page: the channel offers version 3 while version 2 is
// installed. A failing repair answers with the right text, leaves no session
// file, nothing damaged under the archive's name and installed.json as it
// was; the next repair, the channel behaving again, installs version 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "release_fixture.h"
#include "support/mirror_rule.h"

namespace halvek::testing {
namespace {

using namespace std::chrono_literals;

const std::string unavailable = "Обновление недоступно";
const std::string mismatch = "Контрольная сумма не совпала";
const std::string completed = "Проверка завершена";
// The transport's own text, which differs between the two systems.
const std::string transportText = "(the transport's text)";

struct ReleaseFaultRow {
  const char* name;
  bool onRecord;  // the rule is on release.json; else on the archive
  MirrorRule rule;
  std::optional<std::string> error;  // none: the repair succeeds
};

TEST(ReleaseFaults, EachChannelFaultFailsCleanlyAndTheNextRepairInstalls) {
  MirrorProcess mirror;
  const ReleaseVersion old = releaseVersion(2), fresh = releaseVersion(3);
  publishRelease(fresh, mirror);
  const std::uint64_t size = fresh.archive.size();
  const std::vector<ReleaseFaultRow> rows = {
      {"archive 503", false, {.status = 503}, unavailable},
      {"archive 502 once", false, {.status = 502, .failFirst = 1}, unavailable},
      {"archive 404", false, {.status = 404}, unavailable},
      {"archive reset before an answer", false, {.reset = true}, transportText},
      {"archive hang-up without an answer", false, {.hangUp = true}, transportText},
      {"archive cut in the middle", false, {.cutAfter = size / 2}, transportText},
      {"archive reset in the middle", false, {.cutAfter = size / 2, .reset = true}, transportText},
      {"archive shorter than declared", false, {.contentLength = std::to_string(size + 1000)}, transportText},
      {"archive longer than declared", false, {.contentLength = std::to_string(size - 1000)}, mismatch},
      {"archive declared beyond 8 GiB", false, {.contentLength = "8589934593"}, unavailable},
      {"archive longer than signed, chunked", false, {.body = fresh.archive + "tail", .declareLength = false},
       mismatch},
      {"archive with wrong bytes in the middle", false, {.corruptAt = size / 2}, mismatch},
      {"archive gzip-encoded though asked for unencoded", false, {.gzipUnasked = true}, mismatch},
      {"archive stalls below the limits", false, {.delay = 1500ms}, std::nullopt},
      {"record 503", true, {.status = 503}, unavailable},
      {"record cut short", true, {.cutAfter = 40}, transportText},
      {"record trickles", true, {.trickle = 1ms}, std::nullopt},
  };

  UiLauncher launcher(releaseStart(mirror));
  const fs::path folder = launcher.scratch() / "cache" / "Halvek";
  const fs::path archive = folder / (fresh.digest + ".zip");
  for (const ReleaseFaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::printf("release fault: %s\n", row.name);
    fs::create_directories(folder);
    writeFile(folder, "installed.json", old.installed);
    fs::remove(archive);
    const std::string path = row.onRecord ? "/channel/release.json" : "/channel/" + fresh.digest + ".zip";
    mirror.setRules({{path, row.rule}});

    HttpReply first = launcher.action("repair");
    if (!row.error) {
      EXPECT_EQ(first.status, 200) << first.body;
      EXPECT_EQ(first.body, completed);
      EXPECT_EQ(readFile(folder / "installed.json"), fresh.installed);
      EXPECT_EQ(readFile(archive), fresh.archive);
    } else {
      EXPECT_EQ(first.status, 503) << first.body;
      if (*row.error == transportText) {
        EXPECT_GT(first.body.size(), 1u);
        for (const std::string& own : {unavailable, mismatch, completed}) EXPECT_NE(first.body, own + "\n");
      } else {
        EXPECT_EQ(first.body, *row.error + "\n");
      }
      EXPECT_EQ(readFile(folder / "installed.json"), old.installed);
      EXPECT_FALSE(fs::exists(archive));
    }
    EXPECT_EQ(sessionNames(folder), std::set<std::string>{});

    // The channel behaves again (or its burst is over): the repair installs.
    if (row.rule.failFirst == 0) mirror.setRules({});
    HttpReply again = launcher.action("repair");
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(readFile(folder / "installed.json"), fresh.installed);
    EXPECT_EQ(readFile(archive), fresh.archive);
    EXPECT_EQ(sessionNames(folder), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace halvek::testing
