// The page's repair in personal mode under a few of the mirror faults of the
// --sync table, with two mirrors of which the row's one misbehaves: a fault
// that has another mirror to go to is repaired through it, one that fails the
// sync reaches the page with the sync's text, and the next repair completes
// the client. One launcher runs all rows, so it keeps the mirror it last
// went over to: the rows take that into account.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "control/ui_launcher.h"
#include "fault_client.h"
#include "support/mirror_process.h"
#include "support/mirror_rule.h"

namespace halvek::testing {
namespace {

const std::string notFinished = "Обновление не завершено: ";
const std::string transportText = "(the transport's text)";

struct RepairFaultRow {
  const char* name;
  bool onB;         // the mirror that misbehaves; the other one is faithful
  bool onManifest;  // else on the large file's object
  MirrorRule rule;
  std::optional<std::string> error;  // after notFinished; none: the repair succeeds
  bool onBoth = false;               // both mirrors misbehave alike
};

std::string repaired(std::size_t count) { return "Файлы проверены. Обновлено: " + std::to_string(count); }

TEST(UiRepairFaults, AFaultFailsOverOrReachesThePageAndTheNextRepairConverges) {
  MirrorProcess a, b;
  const ClientFiles files = clientVersion(1);
  publishFiles(files, a.root());
  // One publish on both mirrors, of one version: a launcher that synced from
  // one takes the other's manifest as current.
  fs::remove_all(b.root() / "client");
  fs::copy(a.root() / "client", b.root() / "client", fs::copy_options::recursive);
  const std::string big = "Data/World1/big.map";
  const std::vector<RepairFaultRow> rows = {
      {"object with wrong bytes in the middle at both", false, false, {.corruptAt = 200000},
       "Файл " + big + " повреждён при загрузке", true},
      {"object cut after 100 kB at both", false, false, {.cutAfter = 100000}, transportText, true},
      // A body that breaks off or proves wrong at one mirror is asked of the other.
      {"object cut after 100 kB on A, B gives the rest", false, false, {.cutAfter = 100000}, std::nullopt},
      // A, the first mirror, fails over to B, which the launcher keeps to from then on.
      {"object 503 burst, another mirror", false, false, {.status = 503, .failFirst = 3}, std::nullopt},
      {"manifest reset before an answer, B to A", true, true, {.reset = true}, std::nullopt},
      {"object wrong bytes on B, the mirror it went over to", true, false, {.corruptAt = 1000}, std::nullopt},
  };

  UiStart start{.environment = {{"HALVEK_SYNC_BASES", a.base() + "|" + b.base()}}};
#ifndef _WIN32
  start.environment["HALVEK_CA_FILE"] = testCaCertificate();
#endif
  UiLauncher launcher(start);
  const fs::path root = launcher.folder();
  for (const RepairFaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::printf("repair fault: %s\n", row.name);
    fs::remove_all(root / "QarnMain");
    fs::remove(root / "sync-index.json");
    fs::remove(root / "approved.sha256");
    const std::string manifest = std::string(mirror::baseSuffix) + std::string(mirror::manifestName);
    MirrorProcess& faulty = row.onB ? b : a;
    MirrorProcess& other = row.onB ? a : b;
    other.setRules({});
    faulty.setRules({{row.onManifest ? manifest : objectPath(files.at(big)), row.rule}});
    if (row.onBoth) other.setRules({{objectPath(files.at(big)), row.rule}});

    HttpReply first = launcher.action("repair");
    std::size_t left = files.size();
    if (!row.error) {
      EXPECT_EQ(first.status, 200) << first.body;
      EXPECT_EQ(first.body, repaired(files.size()));
      expectClientIsOneOf(root, {&files}, true);
      left = 0;
    } else {
      EXPECT_EQ(first.status, 503) << first.body;
      if (*row.error == transportText) {
        EXPECT_TRUE(first.body.starts_with(notFinished)) << first.body;
        EXPECT_GT(first.body.size(), notFinished.size() + 1);
      } else {
        EXPECT_EQ(first.body, notFinished + *row.error + "\n");
      }
      expectClientIsOneOf(root, {&files});
      EXPECT_FALSE(fs::exists(root / "QarnMain" / fs::path(big)));
      // The files that came in before the sync stopped are not fetched again.
      left = 0;
      for (const auto& [path, content] : files) left += fs::exists(root / "QarnMain" / fs::path(path)) ? 0 : 1;
    }
    // Only an answer that broke off leaves what arrived, for the next repair to continue.
    const bool brokeOff = row.rule.cutAfter.has_value() && row.error;
    EXPECT_EQ(temporaryFilesBelow(root).size(), brokeOff ? 1u : 0u);

    if (row.rule.failFirst == 0) faulty.setRules({});
    other.setRules({});
    HttpReply again = launcher.action("repair");
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.body, repaired(left));
    expectClientIsOneOf(root, {&files}, true);
    EXPECT_EQ(readFile(root / "approved.sha256"), base::sha256Text(files.at("Main.exe")));
    EXPECT_EQ(temporaryFilesBelow(root), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace halvek::testing
