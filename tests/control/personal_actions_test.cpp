// The page actions of personal mode end to end: the test kit in its
// user-interface mode against the fake connect server, the HTTPS test mirror
// with a client published by the real tool, and the fake game client.
#include <gtest/gtest.h>

#include "support/fake_connect_server.h"
#include "support/mirror_layout.h"
#include "support/mirror_process.h"
#include "support/publishing.h"
#include "ui_launcher.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* unreachableMirror = "https://127.0.0.1:9/client/";

void expectText(const HttpReply& reply, const std::string& text) {
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.body, text);
}

void expectError(const HttpReply& reply, int status, const std::string& message) {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.body, message + "\n");
}

std::string missingClientText(const UiLauncher& launcher) {
  return "Нужен комплект QarnMain для Windows с Data и fonts в " + (launcher.folder() / "QarnMain").string();
}

TEST(PersonalActions, StatusJoinsTheServerLineAndTheLocalClientAndPlayRunsTheClient) {
  FakeConnectServer server("127.0.0.151", {.answer = {channelListAnswer(3)}});
  UiLauncher launcher({.environment = {{"HALVEK_SYNC_BASES", ""}, {"HALVEK_GAME_SERVER", "127.0.0.151"}}});

  expectText(launcher.action("status"), "HALVEK онлайн · каналов: 3 · " + missingClientText(launcher));
  // Any other name is a check of the local client, with nothing in front.
  expectText(launcher.action("check"), missingClientText(launcher));

  installApprovedClient(launcher.folder());
  expectText(launcher.action("status"), "HALVEK онлайн · каналов: 3 · Локальный клиент найден. Играть →");
  // Without mirrors a repair only checks the client.
  for (const char* route : {"check", "repair", "Play"}) {
    SCOPED_TRACE(route);
    expectText(launcher.action(route), "Локальный клиент найден. Играть →");
  }

  // No mirrors: the game starts straight away.
  expectText(launcher.action("play"), "Игра закрыта");
  const std::string record = launcher.clientRecord();
  EXPECT_TRUE(record.starts_with("arg=connect\narg=/u127.0.0.151\narg=/p44406\ncwd=")) << record;
  EXPECT_TRUE(record.ends_with("QarnMain\n")) << record;
  EXPECT_EQ(launcher.action("progress").body, progressRecord(launcher.folderText(), -1, ""));
}

TEST(PersonalActions, UnreachableServersFailStatusAndRepairButNotTheGame) {
  // Nothing listens at either address.
  UiLauncher launcher({.environment = {{"HALVEK_SYNC_BASES", unreachableMirror}, {"HALVEK_GAME_SERVER", "127.0.0.152"}}});
  installApprovedClient(launcher.folder());
  // The probe's failure is the whole answer; the client is not looked at.
  expectError(launcher.action("status"), 503, "Нет соединения с HALVEK");
  expectError(launcher.action("repair"), 503, "Обновление не завершено: Сервер обновлений недоступен");
  expectText(launcher.action("play"), "Обновление не удалось (Сервер обновлений недоступен). Игра закрыта");
  EXPECT_TRUE(launcher.clientRecord().starts_with("arg=connect\n"));
}

TEST(PersonalActions, AClientEndingWithAnErrorStatusIsALaunchError) {
  UiLauncher launcher({.environment = {{"HALVEK_SYNC_BASES", ""}, {"HALVEK_FAKE_CLIENT_EXIT", "1"}}});
  installApprovedClient(launcher.folder());
  expectError(launcher.action("play"), 500, "Ошибка запуска QarnMain: exit status 1");
  EXPECT_EQ(launcher.action("progress").body, progressRecord(launcher.folderText(), -1, ""));
}

class PersonalActionsWithMirror : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mirror = new MirrorProcess();
    TemporaryFolder source;
    writeClientFiles(source.path());
    publishClient(source.path(), mirror->root() / "client");
  }
  static void TearDownTestSuite() { delete mirror; }

  static std::map<std::string, std::string> mirrorSettings() {
    std::map<std::string, std::string> settings{{"HALVEK_SYNC_BASES", mirror->base()}};
#ifndef _WIN32
    settings["HALVEK_CA_FILE"] = testCaCertificate();
#endif
    return settings;
  }

  static inline MirrorProcess* mirror = nullptr;
};

TEST_F(PersonalActionsWithMirror, RepairFetchesWhatIsMissingThenFindsEverythingInPlace) {
  UiLauncher launcher({.environment = mirrorSettings()});
  // Nothing is due (the native build has no update list; the feed here has no record).
  EXPECT_EQ(launcher.action("update").status, 204);
  expectText(launcher.action("repair"), "Файлы проверены. Обновлено: 4");
  expectText(launcher.action("repair"), "Файлы проверены. Обновлено: 0");
  expectText(launcher.action("play"), "Игра закрыта");
  EXPECT_EQ(readFile(launcher.folder() / "QarnMain" / "fonts" / "serif.ttf"), "font");
}

TEST_F(PersonalActionsWithMirror, AnUpdateInAnUpdatedRunAsksNothingAndAnswers204) {
  const std::size_t before = mirror->requestCount("/updates/ready.json");
  UiLauncher launcher({.environment = mirrorSettings(), .arguments = {"--updated"}});
  HttpReply reply = launcher.action("update");
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.body, "");
  EXPECT_FALSE(reply.hasHeader("Content-Type"));
  EXPECT_EQ(launcher.action("progress").body, progressRecord(launcher.folderText(), -1, ""));
  EXPECT_EQ(mirror->requestCount("/updates/ready.json"), before);
}

}  // namespace
}  // namespace halvek::testing
