// What the publisher proves of a release before it writes anything: the
// launcher's limits and record rules, on plans too large to build for real.
#include "release/release_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvek::publish {
namespace {

// Builds a client in memory only, with no disk path or digest, as the checks need just path and
// size. The size is that of each file, not the total: clientOf(2, 8 GiB) is 16 GiB in all.
// Main.exe always comes first, followed by Data/1 up to Data/(count - 1), so count must be at
// least 1.
std::vector<ClientFile> clientOf(std::size_t count, std::int64_t size) {
  std::vector<ClientFile> files;
  files.reserve(count);
  files.push_back({.path = "Main.exe", .diskPath = {}, .size = size, .digest = {}});
  for (std::size_t i = 1; i < count; ++i) {
    files.push_back({.path = "Data/" + std::to_string(i), .diskPath = {}, .size = size, .digest = {}});
  }
  return files;
}

// Turns success and refusal into one string, so a table can hold either and a failed comparison
// prints the reason.
std::string outcome(const Result<void>& checked) { return checked ? "ok" : checked.error().message; }

TEST(ReleaseCheck, RefusesWhatTheLauncherWouldRefuse) {
  // The ll suffix makes this 64-bit; 17 GiB would overflow a 32-bit integer.
  constexpr std::int64_t gib = 1ll << 30;
  struct Case {
    std::string what;
    std::vector<ClientFile> files;
    ReleasePlan plan;
    std::string expected;  // "ok" or part of the refusal
  };
  const ReleasePlan plain{.version = 1, .entry = "Main.exe", .current = std::nullopt};
  // Limits are tested in pairs, the last value allowed and the first one refused. The 100,000
  // files have size 0 so that only their number counts.
  const std::vector<Case> cases{
      {"one file", clientOf(1, 10), plain, "ok"},
      {"100,000 files", clientOf(100'000, 0), plain, "ok"},
      {"100,001 files", clientOf(100'001, 0), plain, "100001 files"},
      {"16 GiB in all", clientOf(2, 8 * gib), plain, "ok"},
      {"a byte above 16 GiB", [] {
         // Sizes of 8 GiB and 8 GiB + 1 stay far below the limit one by one, so the sum has to be
         // what is checked.
         auto files = clientOf(2, 8 * gib);
         files[1].size += 1;
         return files;
       }(), plain, "16 GiB"},
      {"one file of 17 GiB", clientOf(1, 17 * gib), plain, "16 GiB"},
      {"version 0", clientOf(1, 1), {.version = 0, .entry = "Main.exe", .current = std::nullopt}, "at least 1"},
      {"version -1", clientOf(1, 1), {.version = -1, .entry = "Main.exe", .current = std::nullopt}, "at least 1"},
      {"above the current", clientOf(1, 1), {.version = 6, .entry = "Main.exe", .current = 5}, "ok"},
      {"equal to the current", clientOf(1, 1), {.version = 5, .entry = "Main.exe", .current = 5}, "not above"},
      {"below the current", clientOf(1, 1), {.version = 4, .entry = "Main.exe", .current = 5}, "not above"},
      {"entry in another case", clientOf(1, 1), {.version = 1, .entry = "main.exe", .current = std::nullopt},
       "not a file of the client folder"},
      {"entry missing", clientOf(1, 1), {.version = 1, .entry = "Other.exe", .current = std::nullopt},
       "not a file of the client folder"},
      {"entry not .exe", clientOf(2, 1), {.version = 1, .entry = "Data/1", .current = std::nullopt},
       "does not end in \".exe\""},
      {"entry with a backslash", clientOf(1, 1), {.version = 1, .entry = "Bin\\Main.exe", .current = std::nullopt},
       "not a path the launcher accepts"},
      {"entry with a parent step", clientOf(1, 1), {.version = 1, .entry = "../Main.exe", .current = std::nullopt},
       "not a path the launcher accepts"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(checkRelease(c.files, c.plan));
    // Success is compared exactly, since a search for "ok" could also match inside the text of a
    // refusal.
    if (c.expected == "ok") {
      EXPECT_EQ(got, "ok") << c.what;
    } else {
      EXPECT_NE(got.find(c.expected), std::string::npos) << c.what << ": " << got;
    }
  }
  // An entry ending in ".EXE" passes, as the launcher lower-cases it.
  std::vector<ClientFile> upper{{.path = "Bin/MAIN.EXE", .diskPath = {}, .size = 1, .digest = {}}};
  EXPECT_EQ(outcome(checkRelease(upper, {.version = 1, .entry = "Bin/MAIN.EXE", .current = std::nullopt})), "ok");
}

TEST(ReleaseCheck, AnArchiveOfUpTo8GiB) {
  // 8 x 1,073,741,824 = 8,589,934,592 bytes, so exactly 8 GiB passes and one byte more does not.
  EXPECT_TRUE(checkArchiveSize(8'589'934'592));
  EXPECT_FALSE(checkArchiveSize(8'589'934'593));
}

}  // namespace
}  // namespace halvek::publish
