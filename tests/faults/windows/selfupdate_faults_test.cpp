// A table of mirror faults on the launcher update, under wine: the harness
// (the real update and restart steps of the start-up) is offered a new build
// whose download misbehaves as the row says. The launcher file stays the old
// build, no download is left beside it, and the next start, the mirror
// behaving again, updates and restarts into the new build.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_rule.h"
#include "support/publishing.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string transportText = "(the transport's text)";

struct UpdateFaultRow {
  const char* name;
  MirrorRule rule;
  std::string outcome;  // the update's error
};

void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The first line the harness recorded, once it has.
std::string awaitOutcome(const fs::path& record) {
  for (int i = 0; i < 600; ++i) {
    std::istringstream text(readFile(record));
    std::string outcome, folder;
    if (std::getline(text, outcome) && std::getline(text, folder)) return outcome;
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".halvek-") || name.ends_with(".old") || name.ends_with(".bad")) names.push_back(name);
  }
  return names;
}

TEST(UpdateFaults, TheLauncherStaysTheOldBuildAndTheNextStartUpdates) {
  MirrorProcess mirror;
  TemporaryFolder folder, offered;
  const std::string harness = readFile("Z:" HALVEK_UPDATE_HARNESS_PATH);
  ASSERT_FALSE(harness.empty());
  const std::string next = harness + std::string("\0the next build", 15);
  writeBytes(offered.path() / "Halvek.exe", next);
  publishLauncher(offered.path() / "Halvek.exe", mirror.root(), 20261220);
  const std::uint64_t size = next.size();
  const std::vector<UpdateFaultRow> rows = {
      {"update 503", {.status = 503}, "Сервер обновлений ответил 503"},
      {"update cut in the middle", {.cutAfter = size / 2}, transportText},
      {"update reset in the middle", {.cutAfter = size / 2, .reset = true}, transportText},
      {"update with wrong bytes in the middle", {.corruptAt = size / 2}, "Контрольная сумма обновления не совпала"},
  };
  const fs::path self = folder.path() / "Halvek.exe";
  const fs::path record = folder.path() / "record.txt";
  auto run = [&] {
    return runLauncher(self.string(), {},
                       {{"HALVEK_PERSONAL", "yes"},
                        {"HALVEK_SYNC_BASES", mirror.base()},
                        {"HALVEK_LAUNCHER_VERSION", "20261219"},
                        {"HALVEK_HARNESS_RECORD", record.string()}});
  };
  for (const UpdateFaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::printf("update fault: %s\n", row.name);
    // The previous row's restarted build may still be ending, its file in use.
    for (int i = 0; i < 100 && readFile(self) != harness; ++i) {
      writeBytes(self, harness);
      if (readFile(self) != harness) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(readFile(self) == harness);
    fs::remove(record);
    mirror.setRules({{"/updates/Halvek.exe", row.rule}});

    LauncherRun first = run();
    EXPECT_EQ(first.status, 0u);
    const std::string outcome = awaitOutcome(record);
    if (row.outcome == transportText) {
      EXPECT_TRUE(outcome.starts_with("updated-run=0 outcome=")) << outcome;
      for (const char* own : {"none", "updated", "Контрольная сумма обновления не совпала"}) {
        EXPECT_NE(outcome, std::string("updated-run=0 outcome=") + own);
      }
    } else {
      EXPECT_EQ(outcome, "updated-run=0 outcome=" + row.outcome);
    }
    EXPECT_TRUE(readFile(self) == harness) << "the launcher file is no longer the old build";
    EXPECT_EQ(leftovers(folder.path()), std::vector<std::string>{});

    mirror.setRules({});
    fs::remove(record);
    LauncherRun again = run();
    EXPECT_EQ(again.status, 0u);
    EXPECT_EQ(awaitOutcome(record), "updated-run=1 outcome=none");  // written by the restarted build
    EXPECT_TRUE(readFile(self) == next);
    EXPECT_EQ(leftovers(folder.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace halvek::testing
