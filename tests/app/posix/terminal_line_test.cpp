// --sync and --play with standard error on a terminal (a pseudo-terminal made
// here) and standard output a pipe: the progress line is drawn on the
// terminal and cleared, the failed update is told there, and standard output
// is what it is without a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/await_event.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_rule.h"
#include "support/publishing.h"

extern char** environ;

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

struct TerminalRun {
  int status = -1;
  std::string standardOutput;
  std::string terminal;  // what standard error drew
};

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;  // a terminal whose other end is closed reads as EIO
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The program with these HALVEK_* variables (the others unset), its standard
// error the terminal, its standard output a pipe.
TerminalRun runOnTerminal(const fs::path& program, const std::string& mode,
                          const std::map<std::string, std::string>& variables) {
  TerminalRun run;
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return run;
  const std::string screen = ::ptsname(terminal);
  int output[2];
  if (::pipe(output) != 0) return run;

  std::vector<std::string> entries;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with("HALVEK_")) entries.emplace_back(*variable);
  }
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  std::vector<char*> environment;
  for (auto& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  std::string path = program.string();
  std::string argument = mode;
  char* arguments[] = {path.data(), argument.data(), nullptr};

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, screen.c_str(), O_RDWR | O_NOCTTY, 0);
  ::posix_spawn_file_actions_addclose(&actions, output[0]);
  ::posix_spawn_file_actions_addclose(&actions, terminal);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, arguments, environment.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    ::close(terminal);
    return run;
  }
  // Both read while the program runs, so that neither stream fills and stops it.
  std::thread drawn([&] { run.terminal = readAll(terminal); });
  run.standardOutput = readAll(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  drawn.join();
  ::close(output[0]);
  ::close(terminal);
  return run;
}

class TerminalLine : public ::testing::Test {
 protected:
  void SetUp() override {
    TemporaryFolder client;
    writeFile(client.path(), "Main.exe", readFile(fakeClientPath()));
    writeFile(client.path(), "Data/Local/Eng/text.bmd", "text");
    writeFile(client.path(), "Data/World1/terrain.att", "terrain");
    writeFile(client.path(), "fonts/Halvek Sans.ttf", "font");
    publishClient(client.path(), mirror.root() / "client");
    launcher = install.path() / fs::path(testkitPath()).filename();
    fs::copy_file(testkitPath(), launcher);
  }
  std::map<std::string, std::string> variables(const std::string& bases) {
    auto env = wineEnvironment();
    env["HALVEK_SYNC_BASES"] = bases;
    env["HALVEK_GAME_SERVER"] = "127.0.0.78";
    env["HALVEK_CA_FILE"] = testCaCertificate();
    env["HALVEK_FAKE_CLIENT_RECORD"] = (install.path() / "client-record.txt").string();
    return env;
  }

  MirrorProcess mirror;
  TemporaryFolder install;
  fs::path launcher;
};

// Where the line was cleared at the end: the cursor back, the line blank.
bool endsCleared(const std::string& drawn) {
  const std::size_t back = drawn.rfind('\r', drawn.size() - 2);
  if (drawn.empty() || drawn.back() != '\r' || back == std::string::npos || back + 2 >= drawn.size()) return false;
  return drawn.find_first_not_of(' ', back + 1) == drawn.size() - 1;
}

TEST_F(TerminalLine, SyncDrawsItsProgressThereAndLeavesStandardOutputAsItIs) {
  const TerminalRun onTerminal = runOnTerminal(launcher, "--sync", variables(mirror.base()));
  ASSERT_EQ(onTerminal.status, 0) << onTerminal.terminal;
  // The first phase is drawn as it begins; what follows once a second at most.
  EXPECT_TRUE(onTerminal.terminal.starts_with("\rПроверка обновлений")) << onTerminal.terminal;
  EXPECT_TRUE(endsCleared(onTerminal.terminal)) << onTerminal.terminal;
  EXPECT_EQ(onTerminal.terminal.find('\n'), std::string::npos) << onTerminal.terminal;
  const std::string root = install.path().string();
  EXPECT_TRUE(onTerminal.standardOutput.starts_with("Загрузка обновления: 4 файлов, ")) << onTerminal.standardOutput;
  EXPECT_TRUE(onTerminal.standardOutput.ends_with(" МБ\nOK: " + root + ", обновлено файлов: 4\n"))
      << onTerminal.standardOutput;

  // Without a terminal: the same output, nothing on standard error.
  const LauncherRun captured = runLauncher(launcher.string(), {"--sync"}, variables(mirror.base()));
  ASSERT_EQ(captured.status, 0u) << captured.standardError;
  EXPECT_EQ(captured.standardOutput, "OK: " + root + ", обновлено файлов: 0\n");
  EXPECT_EQ(captured.standardError, "");
}

TEST_F(TerminalLine, PlaySaysTheUpdateFailedAndStartsTheClientItHas) {
  ASSERT_EQ(runLauncher(launcher.string(), {"--sync"}, variables(mirror.base())).status, 0u);
  const TerminalRun onTerminal = runOnTerminal(launcher, "--play", variables("https://127.0.0.1:1/client/"));
  ASSERT_EQ(onTerminal.status, 0) << onTerminal.terminal;
  EXPECT_EQ(onTerminal.standardOutput, "");
  // The terminal turns each line end into a carriage return and a line feed.
  const std::size_t told = onTerminal.terminal.find("Обновление не удалось: ");
  ASSERT_NE(told, std::string::npos) << onTerminal.terminal;
  EXPECT_TRUE(onTerminal.terminal.ends_with("\r\nЗапускается текущая версия клиента\r\n")) << onTerminal.terminal;
  EXPECT_TRUE(endsCleared(onTerminal.terminal.substr(0, told))) << onTerminal.terminal;
  EXPECT_TRUE(awaitEvent([&] { return readFile(install.path() / "client-record.txt").find("cwd=") != std::string::npos; }));
}

}  // namespace
}  // namespace halvek::testing
