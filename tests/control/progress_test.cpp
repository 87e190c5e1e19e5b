#include "control/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace halvek::control {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressState::Clock;

// An arbitrary start instant, so that "10 s after started" needs no waiting.
const Clock::time_point t0 = Clock::time_point{} + 1h;

// The records' clock, moved by hand.
Clock::time_point handTime = t0;
Clock::time_point handClock() { return handTime; }

// The report as the page would read it at the given instant.
ProgressReport reportAt(const ProgressState& state, Clock::time_point now) {
  handTime = now;
  return state.progressText();
}

// A transfer that starts at the given instant.
void beginAt(ProgressState& state, Clock::time_point at, std::string phase, std::int64_t bytesTotal,
             std::int64_t filesTotal) {
  handTime = at;
  state.beginTransfer(std::move(phase), bytesTotal, filesTotal);
}

class ProgressText : public ::testing::Test {
 protected:
  void SetUp() override { handTime = t0; }
};

TEST_F(ProgressText, FreshRecordIsEmptyWithoutBar) {
  ProgressState state(handClock);
  const ProgressReport report = reportAt(state, t0);
  EXPECT_EQ(report.text, "");
  EXPECT_EQ(report.percent, -1);
}

TEST_F(ProgressText, WithoutByteTransferShowsFileCountsOnlyWhileChecking) {
  struct Case {
    std::string phase;
    std::int64_t bytesTotal;
    std::int64_t filesDone;
    std::int64_t filesTotal;
    std::string text;
    std::int64_t percent;
  };
  const Case cases[] = {
      {"Проверка обновлений", 0, 0, 0, "Проверка обновлений", -1},
      {"Проверка файлов игры", 0, 300, 345, "Проверка файлов игры: 300 из 345", 86},
      {"Проверка файлов игры", 0, 0, 345, "Проверка файлов игры: 0 из 345", 0},
      {"Проверка файлов игры", 0, 345, 345, "Проверка файлов игры: 345 из 345", 100},
      {"Проверка файлов игры", 0, 400, 345, "Проверка файлов игры: 400 из 345", 115},
      {"Проверка файлов игры", -7, 300, 345, "Проверка файлов игры: 300 из 345", 86},
      {"Проверка файлов игры", 0, 3, 0, "Проверка файлов игры", -1},
      {"Проверка файлов игры", 0, 3, -5, "Проверка файлов игры", -1},
      // Only that phase byte for byte.
      {"Проверка файлов игры ", 0, 300, 345, "Проверка файлов игры ", -1},
      {"Загрузка", 0, 300, 345, "Загрузка", -1},
      {"", 0, 300, 345, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase + " " + std::to_string(c.filesDone) + "/" + std::to_string(c.filesTotal));
    ProgressState state(handClock);
    beginAt(state, t0, c.phase, c.bytesTotal, 0);
    state.setFileCounts(c.filesDone, c.filesTotal);
    const ProgressReport report = reportAt(state, t0 + 30s);
    EXPECT_EQ(report.text, c.text);
    EXPECT_EQ(report.percent, c.percent);
  }
}

TEST_F(ProgressText, ByteTransfer) {
  struct Case {
    std::int64_t bytesDone;
    std::int64_t bytesTotal;
    std::int64_t filesDone;
    std::int64_t filesTotal;
    Clock::duration elapsed;
    std::string text;
    std::int64_t percent;
  };
  const Case cases[] = {
      {12'345'678, 345'000'000, 2, 40, 10s,
       "Загрузка: 12 из 345 МБ (3%), файлов 2 из 40 · 1.2 МБ/с · осталось 4m29s", 3},
      // Whole megabytes: nearest, an exact half to the even neighbour.
      {3'500'000, 10'000'000, 0, 4, 1s, "Загрузка: 4 из 10 МБ (35%), файлов 0 из 4", 35},
      {2'500'000, 10'000'000, 0, 4, 1s, "Загрузка: 2 из 10 МБ (25%), файлов 0 из 4", 25},
      {500'000, 1'500'000, 0, 4, 1s, "Загрузка: 0 из 2 МБ (33%), файлов 0 из 4", 33},
      {499'999, 10'000'000, 0, 4, 1s, "Загрузка: 0 из 10 МБ (4%), файлов 0 из 4", 4},
      {500'001, 10'000'000, 0, 4, 1s, "Загрузка: 1 из 10 МБ (5%), файлов 0 из 4", 5},
      {1, 1, 1, 1, 1s, "Загрузка: 0 из 0 МБ (100%), файлов 1 из 1", 100},
      // No rate during the first 2 s, 2 s themselves included, nor before a byte.
      {5'000'000, 10'000'000, 1, 2, 2s, "Загрузка: 5 из 10 МБ (50%), файлов 1 из 2", 50},
      {5'000'000, 10'000'000, 1, 2, 2s + 1ns,
       "Загрузка: 5 из 10 МБ (50%), файлов 1 из 2 · 2.5 МБ/с · осталось 2s", 50},
      {0, 10'000'000, 0, 2, 60s, "Загрузка: 0 из 10 МБ (0%), файлов 0 из 2", 0},
      {5'000'000, 10'000'000, 1, 2, -5s, "Загрузка: 5 из 10 МБ (50%), файлов 1 из 2", 50},
      // Rate with one decimal, exact halves to the even neighbour.
      {2'500'000, 10'000'000, 0, 4, 10s,
       "Загрузка: 2 из 10 МБ (25%), файлов 0 из 4 · 0.2 МБ/с · осталось 30s", 25},
      {7'500'000, 10'000'000, 0, 4, 10s,
       "Загрузка: 8 из 10 МБ (75%), файлов 0 из 4 · 0.8 МБ/с · осталось 3s", 75},
      // Remaining time truncated toward zero, in every notation.
      {1'000'000, 1'000'000, 4, 4, 10s,
       "Загрузка: 1 из 1 МБ (100%), файлов 4 из 4 · 0.1 МБ/с · осталось 0s", 100},
      {1'000'000, 10'000'000, 0, 4, 10s,
       "Загрузка: 1 из 10 МБ (10%), файлов 0 из 4 · 0.1 МБ/с · осталось 1m30s", 10},
      {1'000'000, 4'650'000, 0, 4, 10s,
       "Загрузка: 1 из 5 МБ (21%), файлов 0 из 4 · 0.1 МБ/с · осталось 36s", 21},
      {1'000'000, 37'000'000, 0, 4, 10s,
       "Загрузка: 1 из 37 МБ (2%), файлов 0 из 4 · 0.1 МБ/с · осталось 6m0s", 2},
      {1'000'000, 361'000'000, 0, 4, 10s,
       "Загрузка: 1 из 361 МБ (0%), файлов 0 из 4 · 0.1 МБ/с · осталось 1h0m0s", 0},
      // More bytes than expected: above 100 %, then no or negative time left.
      {10'500'000, 10'000'000, 5, 4, 10s,
       "Загрузка: 10 из 10 МБ (105%), файлов 5 из 4 · 1.1 МБ/с · осталось 0s", 105},
      {20'000'000, 10'000'000, 4, 4, 10s,
       "Загрузка: 20 из 10 МБ (200%), файлов 4 из 4 · 2.0 МБ/с · осталось -5s", 200},
      // A few bytes after a while of a huge transfer: the estimate is held at
      // the longest time a 64-bit nanosecond count can hold.
      {1, 9'000'000'000'000'000'000, 0, 1, 100s,
       "Загрузка: 0 из 9000000000000 МБ (0%), файлов 0 из 1 · 0.0 МБ/с · осталось 2562047h47m16s", 0},
      // The percentage stays exact where done × 100 exceeds 64 bits.
      {100'000'000'000'000'000, 200'000'000'000'000'000, 0, 1, 1s,
       "Загрузка: 100000000000 из 200000000000 МБ (50%), файлов 0 из 1", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ProgressState state(handClock);
    beginAt(state, t0, "Загрузка", c.bytesTotal, c.filesTotal);
    state.addBytes(c.bytesDone);
    state.setFilesDone(c.filesDone);
    const ProgressReport report = reportAt(state, t0 + c.elapsed);
    EXPECT_EQ(report.text, c.text);
    EXPECT_EQ(report.percent, c.percent);
  }
}

// Bytes found on the disk (a kept part, a local copy, the old file's chunks)
// are done and in the bar, but the rate and the time left measure the wire.
TEST_F(ProgressText, RateAndTimeLeftCountOnlyTheWire) {
  struct Case {
    const char* what;
    std::int64_t reused;   // first, as a resume folds in its kept part
    std::int64_t wire;
    std::int64_t givenUp;  // then taken back, as a refused continuation does
    std::int64_t refetched;
    std::string text;
  };
  const Case cases[] = {
      {"a resume of 300 MB at 3 MB/s", 300'000'000, 30'000'000, 0, 0,
       "Загрузка: 330 из 345 МБ (95%), файлов 0 из 1 · 3.0 МБ/с · осталось 5s"},
      {"only the disk so far", 300'000'000, 0, 0, 0, "Загрузка: 300 из 345 МБ (86%), файлов 0 из 1"},
      {"the kept part given up, the whole fetched", 300'000'000, 0, 300'000'000, 30'000'000,
       "Загрузка: 30 из 345 МБ (8%), файлов 0 из 1 · 3.0 МБ/с · осталось 1m45s"},
      {"fetched bytes given up still came over the wire", 0, 20'000'000, 20'000'000, 10'000'000,
       "Загрузка: 10 из 345 МБ (2%), файлов 0 из 1 · 3.0 МБ/с · осталось 1m51s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressState state(handClock);
    beginAt(state, t0, "Загрузка", 345'000'000, 1);
    state.addReusedBytes(c.reused);
    state.addBytes(c.wire);
    state.addBytes(-c.givenUp);
    state.addBytes(c.refetched);
    const ProgressReport report = reportAt(state, t0 + 10s);
    EXPECT_EQ(report.text, c.text);
  }

  // A copy through the download's own code counts as reused when its sink says so.
  ProgressState state(handClock);
  beginAt(state, t0, "Загрузка", 345'000'000, 1);
  base::ReusedProgress fromDisk(state);
  fromDisk.addBytes(300'000'000);
  state.addBytes(30'000'000);
  EXPECT_EQ(reportAt(state, t0 + 10s).text, "Загрузка: 330 из 345 МБ (95%), файлов 0 из 1 · 3.0 МБ/с · осталось 5s");

  // A new transfer measures its own wire only.
  beginAt(state, t0 + 1min, "Обновление лаунчера", 10'000'000, 1);
  state.addBytes(5'000'000);
  EXPECT_EQ(reportAt(state, t0 + 1min + 5s).text,
            "Обновление лаунчера: 5 из 10 МБ (50%), файлов 0 из 1 · 1.0 МБ/с · осталось 5s");
}

TEST_F(ProgressText, BeginTransferStartsNowAndZeroesDoneCounters) {
  ProgressState state(handClock);
  beginAt(state, t0, "Загрузка", 10'000'000, 4);
  state.addBytes(6'000'000);
  state.setFilesDone(3);

  // The second transfer is measured from its own start, not the first one's.
  const Clock::time_point restart = t0 + 5min;
  beginAt(state, restart, "Обновление лаунчера", 20'000'000, 1);
  state.addBytes(5'000'000);

  EXPECT_EQ(reportAt(state, restart + 2s).text, "Обновление лаунчера: 5 из 20 МБ (25%), файлов 0 из 1");
  const ProgressReport later = reportAt(state, restart + 2s + 1ns);
  EXPECT_EQ(later.text, "Обновление лаунчера: 5 из 20 МБ (25%), файлов 0 из 1 · 2.5 МБ/с · осталось 6s");
  EXPECT_EQ(later.percent, 25);
}

TEST_F(ProgressText, SetPhaseKeepsCounters) {
  ProgressState state(handClock);
  beginAt(state, t0, "Загрузка", 10'000'000, 4);
  state.addBytes(3'000'000);
  state.setFilesDone(1);
  state.setPhase("Другое");
  EXPECT_EQ(reportAt(state, t0 + 1s).text, "Другое: 3 из 10 МБ (30%), файлов 1 из 4");
}

TEST_F(ProgressText, LauncherDownloadWithoutDeclaredLengthHasNoBar) {
  ProgressState state(handClock);
  state.setPhase("Проверка версии лаунчера");
  beginAt(state, t0, "Обновление лаунчера", 0, 1);
  for (const auto elapsed : {0s, 1s, 30s}) {
    state.addBytes(4'000'000);
    const ProgressReport report = reportAt(state, t0 + elapsed);
    EXPECT_EQ(report.text, "Обновление лаунчера");
    EXPECT_EQ(report.percent, -1);
  }
}

TEST_F(ProgressText, ResetKeepsPhaseAndFinishSetsLaunching) {
  ProgressState state(handClock);
  beginAt(state, t0, "Обновление лаунчера", 10'000'000, 1);
  state.addBytes(4'000'000);
  state.resetProgress();
  ProgressReport report = reportAt(state, t0 + 10s);
  EXPECT_EQ(report.text, "Обновление лаунчера");
  EXPECT_EQ(report.percent, -1);

  // A sync that fails in the middle of its check pass or of its download.
  state.setPhase("Проверка файлов игры");
  state.setFileCounts(10, 345);
  state.finishProgress();
  report = reportAt(state, t0 + 10s);
  EXPECT_EQ(report.text, "Запуск игры");
  EXPECT_EQ(report.percent, -1);

  beginAt(state, t0, "Загрузка", 10'000'000, 4);
  state.addBytes(4'000'000);
  state.setFilesDone(2);
  state.finishProgress();
  report = reportAt(state, t0 + 10s);
  EXPECT_EQ(report.text, "Запуск игры");
  EXPECT_EQ(report.percent, -1);

  // After the reset the counters are truly zero: a check pass shows only its own.
  state.setPhase("Проверка файлов игры");
  report = reportAt(state, t0 + 10s);
  EXPECT_EQ(report.text, "Проверка файлов игры");
  EXPECT_EQ(report.percent, -1);
}

TEST(DurationText, Notation) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0s"},
      {1, "1s"},
      {45, "45s"},
      {59, "59s"},
      {60, "1m0s"},
      {90, "1m30s"},
      {120, "2m0s"},
      {3'599, "59m59s"},
      {3'600, "1h0m0s"},
      {3'661, "1h1m1s"},
      {100'000, "27h46m40s"},
      {360'000'000, "100000h0m0s"},
      {-5, "-5s"},
      {-90, "-1m30s"},
      {-3'600, "-1h0m0s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047788015215h30m8s"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(durationText(seconds), text) << seconds;
  }
}

// The sync's download workers report their bytes through the sink while the
// page's requests read the record.
TEST(ProgressSinkWriters, CountsEveryChunkWhileThePageReads) {
  constexpr int writers = 8;
  constexpr int chunksPerWriter = 20'000;
  auto chunkSize = [](int i) { return static_cast<std::int64_t>(i % 97 + 1); };
  std::int64_t perWriter = 0;
  for (int i = 0; i < chunksPerWriter; ++i) perWriter += chunkSize(i);
  const std::int64_t expected = perWriter * writers;

  // A byte total of 1 makes the percentage bytesDone × 100, the exact count.
  ProgressState state;
  base::ProgressSink& sink = state;
  sink.beginTransfer("Загрузка", 1, writers);

  std::atomic<bool> writing{true};
  std::int64_t lastSeen = 0;
  bool readsConsistent = true;
  std::thread reader([&] {
    while (writing.load()) {
      const ProgressReport report = state.progressText();
      if (report.percent < lastSeen || report.percent % 100 != 0) readsConsistent = false;
      lastSeen = report.percent;
    }
  });

  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < chunksPerWriter; ++i) sink.addBytes(chunkSize(i));
      sink.setFilesDone(w + 1);
    });
  }
  for (auto& thread : threads) thread.join();
  writing.store(false);
  reader.join();

  EXPECT_TRUE(readsConsistent);
  EXPECT_EQ(state.progressText().percent, expected * 100);
  sink.addBytes(0);
  EXPECT_EQ(state.progressText().percent, expected * 100);
}

}  // namespace
}  // namespace halvek::control
