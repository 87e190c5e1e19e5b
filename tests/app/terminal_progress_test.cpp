// The progress line of the windowless modes, drawn into a string: what it
// writes for the record's text, how it paces itself, and that it leaves a
// clean line behind.
#include "app/terminal_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "support/await_event.h"

namespace halvek::app {
namespace {

using namespace std::chrono_literals;

// What the terminal received, as tasks wrote it.
struct Screen {
  std::mutex mutex;
  std::string text;
  TerminalProgress::Writer writer() {
    return [this](std::string_view written) {
      std::lock_guard lock(mutex);
      text += written;
    };
  }
  std::string read() {
    std::lock_guard lock(mutex);
    return text;
  }
};

TEST(TerminalProgress, AChangeIsDrawnAtOnceThenNoMoreThanOnceAnInterval) {
  control::ProgressState record;
  Screen screen;
  {
    // An interval no test outlasts: only the first change may draw.
    TerminalProgress line(record, screen.writer(), 24h);
    line.setPhase("Проверка обновлений");
    EXPECT_EQ(screen.read(), "\rПроверка обновлений");
    line.setPhase("Проверка файлов игры");
    line.setFileCounts(3, 4);
    line.beginTransfer("Загрузка", 10'000'000, 4);
    EXPECT_EQ(screen.read(), "\rПроверка обновлений");
  }
  // Cleared at the end: the cursor back where the line began, the line blank.
  EXPECT_EQ(screen.read(), "\rПроверка обновлений\r" + std::string(19, ' ') + "\r");
  // What the record was told reached it.
  EXPECT_EQ(record.progressText().text, "Загрузка: 0 из 10 МБ (0%), файлов 0 из 4");
}

TEST(TerminalProgress, AShorterLineCoversTheLongerOneAndOutputBetweenStartsALineOfItsOwn) {
  control::ProgressState record;
  Screen screen;
  std::optional<TerminalProgress> line;
  line.emplace(record, screen.writer(), 1ms);
  auto shows = [&](const std::string& end) {
    return testing::awaitEvent([&] { return screen.read().ends_with(end); });
  };
  line->setPhase("Проверка файлов игры");
  line->setFileCounts(300, 345);
  ASSERT_TRUE(shows("\rПроверка файлов игры: 300 из 345")) << screen.read();
  line->finishProgress();
  const std::string blank(11, ' ');  // as wide as "Запуск игры"
  ASSERT_TRUE(shows("\rЗапуск игры" + std::string(32 - 11, ' '))) << screen.read();
  // Cleared for a line of output, then drawn again by the interval.
  line->clearLine();
  ASSERT_TRUE(shows("\r" + blank + "\r\rЗапуск игры")) << screen.read();
  line.reset();
  EXPECT_TRUE(screen.read().ends_with("\rЗапуск игры\r" + blank + "\r")) << screen.read();
}

TEST(TerminalProgress, TheBytesOfTheWorkersAreDrawnByTheInterval) {
  control::ProgressState record;
  Screen screen;
  TerminalProgress line(record, screen.writer(), 1ms);
  line.beginTransfer("Загрузка", 10'000'000, 4);
  // Counted without a draw of their own: the interval shows them.
  line.addBytes(3'000'000);
  line.addReusedBytes(2'000'000);
  line.setFilesDone(1);
  EXPECT_TRUE(testing::awaitEvent(
      [&] { return screen.read().ends_with("\rЗагрузка: 5 из 10 МБ (50%), файлов 1 из 4"); }))
      << screen.read();
}

TEST(TerminalProgress, NothingToShowDrawsNothing) {
  control::ProgressState record;
  Screen screen;
  {
    TerminalProgress line(record, screen.writer(), 1ms);
    line.setPhase("");
    line.resetProgress();
  }
  EXPECT_EQ(screen.read(), "");
}

}  // namespace
}  // namespace halvek::app
