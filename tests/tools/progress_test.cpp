// The progress of a long step: nothing for two seconds, then at most a line a
// second, rewritten in place on a terminal. The clock is the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/progress.h"

namespace halvek::publish {
namespace {

using std::chrono::milliseconds;

struct Recorder {
  std::chrono::steady_clock::time_point at{};
  std::vector<std::string> written;
  ProgressOutput output(bool terminal) {
    return {.write = [this](std::string_view text) { written.emplace_back(text); },
            .clock = [this] { return at; },
            .terminal = terminal};
  }
};

TEST(Progress, WaitsTwoSecondsThenReportsAtMostOnceASecond) {
  Recorder run;
  Progress progress(run.output(false));
  progress.step("hashing", 4, 400'000'000);
  // (time since the start in ms, bytes added then) and whether a line is due.
  const struct {
    int atMs;
    std::uint64_t bytes;
    bool line;
  } steps[] = {
      {500, 50'000'000, false}, {1999, 50'000'000, false}, {2000, 100'000'000, true},
      {2500, 0, false},         {2999, 0, false},          {3000, 100'000'000, true},
      {9000, 0, true},
  };
  std::size_t lines = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.atMs);
    run.at = std::chrono::steady_clock::time_point() + milliseconds(s.atMs);
    progress.addBytes(s.bytes);
    lines += s.line;
    EXPECT_EQ(run.written.size(), lines);
  }
  // 200 MB at 2.0 s, 300 MB at 3.0 s: rate and time left from the step's start.
  EXPECT_EQ(run.written[0], "hashing: 0 of 4 files, 200.0 MB of 400.0 MB, 100.0 MB/s, 2 s left\n");
  EXPECT_EQ(run.written[1], "hashing: 0 of 4 files, 300.0 MB of 400.0 MB, 100.0 MB/s, 1 s left\n");
  progress.finish();
  EXPECT_EQ(run.written.size(), 3u) << "plain lines need no ending";
}

TEST(Progress, OnATerminalOneLineIsRewrittenAndEndedOnce) {
  Recorder run;
  {
    Progress progress(run.output(true));
    progress.step("writing objects", 20, 2'000'000'000);
    run.at += milliseconds(2000);
    progress.addBytes(1'500'000'000);
    progress.step("checking", 1, 5);
    run.at += milliseconds(1000);
    progress.addFile();
  }  // the end of the verb ends the line
  ASSERT_EQ(run.written.size(), 3u);
  EXPECT_EQ(run.written[0], "\rwriting objects: 0 of 20 files, 1500.0 MB of 2000.0 MB, 750.0 MB/s, 0 s left");
  // The shorter line covers what is left of the longer one.
  EXPECT_TRUE(run.written[1].starts_with("\rchecking: 1 of 1 files, 0.0 MB of 0.0 MB, 0.0 MB/s"));
  EXPECT_EQ(run.written[1].size(), run.written[0].size());
  EXPECT_EQ(run.written[2], "\n");
}

TEST(Progress, QuietHasNowhereToWrite) {
  EXPECT_FALSE(ProgressOutput::standardError(true).write);
  EXPECT_TRUE(ProgressOutput::standardError(false).write);
}

}  // namespace
}  // namespace halvek::publish
