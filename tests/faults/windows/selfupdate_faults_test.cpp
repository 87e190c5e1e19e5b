// A table of mirror faults on the launcher update, under wine: the harness
// (the real update and restart steps of the start-up) is offered a new build
// whose download misbehaves as the row says. The launcher file stays the old
// build, no download is left beside it, and the next start, the mirror
// behaving again, updates and restarts into the new build.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "support/await_event.h"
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

// How often (500 ms apart) a held leftover is retried in these runs: the
// previous process may take its time to end on a loaded machine, and no
// verdict may hang on that.
const std::string removalAttempts = "360";
// The harness records at the latest a minute after its clean-up gave up.
constexpr auto recordLimit = 5min;

// The first line the harness recorded, once it has.
std::string awaitOutcome(const fs::path& record) {
  std::string outcome;
  const bool written = awaitEvent(
      [&] {
        std::istringstream text(readFile(record));
        std::string folder;
        return std::getline(text, outcome) && std::getline(text, folder);
      },
      recordLimit);
  if (!written) ADD_FAILURE() << "the harness never recorded its run in " << record;
  return written ? outcome : std::string();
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
  offerLauncherFeed(offered.path() / "Halvek.exe", mirror.root(), 20261220);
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
                        {"HALVEK_REMOVAL_ATTEMPTS", removalAttempts},
                        {"HALVEK_READY_RECORD_LIMIT_SECONDS", "120"},
                        {"HALVEK_HARNESS_RECORD", record.string()}});
  };
  for (const UpdateFaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::printf("update fault: %s\n", row.name);
    // The previous row's restarted build may still be ending, its file in use.
    ASSERT_TRUE(awaitEvent([&] {
      writeBytes(self, harness);
      return readFile(self) == harness;
    })) << "the previous row's build never let go of " << self;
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

// Killed between the swap's two renames, the one instant at which no file has
// the launcher's name: Windows lets a running program's file be moved aside
// but never replaced, so the instant cannot be closed. Each build is still
// whole (the old one as ".old", the verified new one under its download
// name) and nothing partial has a final name. A launcher put back in place,
// as a fresh download puts itself into its install folder, updates again and
// clears what the killed swap left.
TEST(UpdateKillPoint, BetweenTheRenamesEachBuildStaysWholeAndTheNextStartConverges) {
  MirrorProcess mirror;
  TemporaryFolder folder, offered;
  const std::string harness = readFile("Z:" HALVEK_UPDATE_HARNESS_PATH);
  ASSERT_FALSE(harness.empty());
  const std::string next = harness + std::string("\0the build after the kill", 25);
  writeBytes(offered.path() / "Halvek.exe", next);
  offerLauncherFeed(offered.path() / "Halvek.exe", mirror.root(), 20261220);
  const fs::path self = folder.path() / "Halvek.exe";
  const fs::path record = folder.path() / "record.txt";
  writeBytes(self, harness);
  std::map<std::string, std::string> environment = {{"HALVEK_PERSONAL", "yes"},
                                                    {"HALVEK_SYNC_BASES", mirror.base()},
                                                    {"HALVEK_LAUNCHER_VERSION", "20261219"},
                                                    {"HALVEK_REMOVAL_ATTEMPTS", removalAttempts},
                                                    {"HALVEK_READY_RECORD_LIMIT_SECONDS", "120"},
                                                    {"HALVEK_HARNESS_RECORD", record.string()}};

  // The first rename with the name in its target moves self aside as ".old";
  // the second would put the new build in place. Wine's server does the
  // renames, so the kill is set there: the harness runs in a wine session of
  // its own (the sibling prefix, started from a shell, not as a child of this
  // program), whose server inherits the preloaded library and, at that
  // rename, kills the harness and leaves the rename undone.
  const std::string marker = "/tmp/halvek-killed-" + std::to_string(std::random_device{}());
  std::vector<std::string> arguments = {"-c",
                                        "marker=$1; shift; \"$@\"; echo $? > \"$marker.part\";"
                                        " mv \"$marker.part\" \"$marker\"",
                                        "killed-run", marker,
                                        "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "WINEDEBUG=-all",
                                        "HOME=" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "/root"),
                                        "WINEPREFIX=" HALVEK_SIBLING_WINEPREFIX,
                                        "LD_PRELOAD=" HALVEK_NATIVE_KILL_AT_PATH,
                                        // The test's own folder in the match: the library kills every
                                        // process preloaded alike, another run's killed run included.
                                        "HALVEK_KILL_AT=rename:" + folder.path().filename().string() +
                                            "/Halvek.exe:2:others"};
  for (const auto& [name, value] : environment) arguments.push_back(name + "=" + value);
  arguments.push_back(HALVEK_WINE64);
  arguments.push_back(self.string());
  platform::Process shell = startLauncher({.program = "Z:/bin/sh", .arguments = arguments}, {});
  // The status is put in place whole, by a rename.
  const fs::path ended = "Z:" + marker;
  ASSERT_TRUE(awaitEvent([&] { return fs::exists(ended); }, recordLimit)) << "the killed run never ended";
  const std::string status = readFile(ended);
  fs::remove(ended);
  EXPECT_EQ(status, "137\n") << "the kill point was never reached";
  EXPECT_FALSE(fs::exists(record)) << readFile(record);

  EXPECT_TRUE(readFile(folder.path() / "Halvek.exe.old") == harness) << "the old build is not whole";
  std::vector<std::string> downloads;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".halvek-update-")) continue;
    downloads.push_back(name);
    EXPECT_TRUE(readFile(entry.path()) == next) << "the verified download is not whole";
  }
  EXPECT_EQ(downloads.size(), 1u);
  if (fs::exists(self)) {
    EXPECT_TRUE(readFile(self) == harness || readFile(self) == next) << "a mixture";
  }

  writeBytes(self, harness);
  LauncherRun again = runLauncher(self.string(), {}, environment);
  EXPECT_EQ(again.status, 0u);
  EXPECT_EQ(awaitOutcome(record), "updated-run=1 outcome=none");  // written by the restarted build
  EXPECT_TRUE(readFile(self) == next);
  EXPECT_FALSE(fs::exists(folder.path() / "Halvek.exe.old"));
}

}  // namespace
}  // namespace halvek::testing
