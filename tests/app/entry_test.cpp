// The real test kit executable: which arguments select which mode, and the
// statuses and output that the caller sees.
#include <gtest/gtest.h>

#include "support/fake_connect_server.h"
#include "support/launcher_process.h"

namespace halvek::testing {
namespace {

// Modes are matched whole and by exact case, so a changed letter, missing dashes or an added value
// all miss. In the last case the switch is consumed and what remains names no mode.
TEST(Entry, ArgumentsThatMatchNoModeEndQuietlyWithZero) {
  const std::vector<std::string> cases[] = {
      {"--Play"}, {"--SYNC"}, {"--Diagnose"}, {"--play=1"}, {"--diagnose=now"},
      {"play"},   {""},       {"--help"},     {"--updated", "--verify=x"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    LauncherRun run = runTestkit(args);
    // Status 0 alone would prove little, since a successful diagnose gives it too; the empty
    // outputs show that no mode ran.
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError, "");
  }
}

TEST(Entry, PlayAndSyncDoNotExistInReleaseMode) {
  // The value is compared exactly: another case or a leading space does not turn personal mode on.
  for (const char* personal : {"no", "", "Yes", " yes"}) {
    for (const char* mode : {"--play", "--sync"}) {
      SCOPED_TRACE(std::string(personal) + " " + mode);
      LauncherRun run = runTestkit({mode}, {{"HALVEK_PERSONAL", personal}});
      EXPECT_EQ(run.status, 0u);
      EXPECT_EQ(run.standardOutput, "");
      EXPECT_EQ(run.standardError, "");
    }
  }
}

TEST(Entry, SwitchesBeforeTheModeAreConsumed) {
  // Nothing listens on this address: diagnose runs and reports it.
  const std::map<std::string, std::string> unreachable{{"HALVEK_GAME_SERVER", "127.0.0.9"}};
  // Covers a switch with an empty value, a repeated one and mixed order, each still leading to the
  // mode.
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"--updated", "--diagnose"},
           std::vector<std::string>{"--moved=", "--diagnose"},
           std::vector<std::string>{"--moved=C:\\x", "--updated", "--moved=y", "--diagnose"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    LauncherRun run = runTestkit(args, unreachable);
    // Unmatched arguments would give 0 and no output, so status 1 with this line proves that
    // diagnose was reached.
    EXPECT_EQ(run.status, 1u);
    EXPECT_EQ(run.standardOutput, "Нет соединения с HALVEK\n");
  }
  // Behind the mode a switch is just an ignored argument.
  LauncherRun run = runTestkit({"--diagnose", "--updated", "--moved=x"}, unreachable);
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.standardOutput, "Нет соединения с HALVEK\n");
}

TEST(Diagnose, PrintsTheStatusLineOfAnAnsweringServer) {
  // The 3 put into the fake answer must come back as the channel count in the printed line.
  FakeConnectServer server({.answer = {channelListAnswer(3)}});
  LauncherRun run = runTestkit({"--diagnose"}, {{"HALVEK_GAME_SERVER", server.address()}});
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.standardOutput, "HALVEK онлайн · каналов: 3\n");
  EXPECT_EQ(run.standardError, "");
}

TEST(Diagnose, ReportsNoConnectionWhenNothingListens) {
  // A loopback address keeps the result independent of the outside network.
  LauncherRun run = runTestkit({"--diagnose"}, {{"HALVEK_GAME_SERVER", "127.0.0.21"}});
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.standardOutput, "Нет соединения с HALVEK\n");
  EXPECT_EQ(run.standardError, "");
}

TEST(Diagnose, ReportsNoAnswerOnAWrongGreeting) {
  // Here the connection succeeds and only the greeting is wrong, so the text must differ from the
  // one for no connection.
  FakeConnectServer server({.greeting = {0xC1, 0x04, 0x00, 0x02}});
  LauncherRun run = runTestkit({"--diagnose"}, {{"HALVEK_GAME_SERVER", server.address()}});
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.standardOutput, "Нет ответа OpenQARN. Повтори подключение позже.\n");
  // The launcher must send nothing to a server that it did not recognise by its greeting.
  EXPECT_TRUE(server.receivedOnFirstConnection().empty());
}

// A value that does not parse ends like an unreachable server, with the same line and status.
TEST(Diagnose, AGameServerThatIsNoIPv4AddressIsNoConnection) {
  LauncherRun run = runTestkit({"--diagnose"}, {{"HALVEK_GAME_SERVER", "not-an-address"}});
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.standardOutput, "Нет соединения с HALVEK\n");
}

TEST(Diagnose, TheShippedLauncherIgnoresTheTestkitVariables) {
  // A server that would answer makes the check telling: if the variable were read, the run would
  // end with 0 and the online line.
  FakeConnectServer server({.answer = {channelListAnswer(3)}});
  LauncherRun run = runLauncher(shippedPath(), {"--diagnose"}, {{"HALVEK_GAME_SERVER", server.address()}});
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.standardOutput, "Нет соединения с HALVEK\n");
}

}  // namespace
}  // namespace halvek::testing
