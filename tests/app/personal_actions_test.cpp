// The page actions of personal mode over the process values, as the control
// handler runs them: against the fake connect server, the HTTPS test mirror
// with a client published by the real tool, and the fake game client.
#include "app/actions/personal_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "base/case_fold.h"
#include "support/fake_connect_server.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/publishing.h"

namespace halvek::app {
namespace {

namespace fs = std::filesystem;
using control::HttpResponse;
using testing::readFile;

constexpr const char* unreachableMirror = "https://127.0.0.1:9/client/";

void expectText(const HttpResponse& response, const std::string& text) {
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.body, text);
}

void expectError(const HttpResponse& response, int status, const std::string& message) {
  EXPECT_EQ(response.status, status);
  EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.body, message + "\n");
}

bool hasHeader(const HttpResponse& response, std::string_view name) {
  return std::ranges::any_of(response.headers, [&](const auto& header) { return base::equalFold(header.first, name); });
}

// What the page would see of the progress record: no text and no bar.
void expectIdle(const control::ProgressState& progress) {
  const control::ProgressReport report = progress.progressText();
  EXPECT_EQ(report.text, "");
  EXPECT_EQ(report.percent, -1);
}

BuildSettings personalSettings(const std::string& syncBases, const std::string& gameServer = {}) {
  BuildSettings settings = shippedSettings();
  settings.personal = "yes";
  settings.syncBases = syncBases;
  if (!gameServer.empty()) settings.gameServer = gameServer;
  return settings;
}

// The launcher's values and its actions over a game root of their own, with
// the game client's record and exit status in the environment it inherits.
class PersonalLauncher {
 public:
  PersonalLauncher(BuildSettings settings, LaunchSwitches switches = {},
                   std::optional<std::string> clientExit = std::nullopt)
      : settings_(std::move(settings)),
        values_(settings_, std::move(switches)),
        actions_(values_, gameRoot().string()),
        environment_(clientEnvironment(std::move(clientExit))) {}

  HttpResponse action(const std::string& route) {
    HttpResponse response;
    actions_.run(route, response);
    return response;
  }
  const control::ProgressState& progress() const { return values_.progress; }
  fs::path gameRoot() const { return folder_.path() / "QARN Halvek"; }
  std::string clientRecord() const { return readFile(folder_.path() / "client.txt"); }
  std::string missingClientText() const {
    return "Нужен комплект QarnMain для Windows с Data и fonts в " + (gameRoot() / "QarnMain").string();
  }

 private:
  std::map<std::string, std::optional<std::string>> clientEnvironment(std::optional<std::string> clientExit) const {
    std::map<std::string, std::optional<std::string>> changes;
    for (const auto& [name, value] : testing::wineEnvironment()) changes[name] = value;
    changes["HALVEK_FAKE_CLIENT_RECORD"] = (folder_.path() / "client.txt").string();
    changes["HALVEK_FAKE_CLIENT_EXIT"] = std::move(clientExit);
    return changes;
  }

  testing::TemporaryFolder folder_;
  const BuildSettings settings_;  // the values keep a reference to it
  ProcessValues values_;
  PersonalActions actions_;
  testing::EnvironmentScope environment_;
};

TEST(PersonalActions, StatusJoinsTheServerLineAndTheLocalClientAndPlayRunsTheClient) {
  testing::FakeConnectServer server({.answer = {testing::channelListAnswer(3)}});
  PersonalLauncher launcher(personalSettings("", server.address()));

  expectText(launcher.action("status"), "HALVEK онлайн · каналов: 3 · " + launcher.missingClientText());
  // Any other name is a check of the local client, with nothing in front.
  expectText(launcher.action("check"), launcher.missingClientText());

  testing::installApprovedClient(launcher.gameRoot());
  expectText(launcher.action("status"), "HALVEK онлайн · каналов: 3 · Локальный клиент найден. Играть →");
  // Without mirrors a repair only checks the client.
  for (const char* route : {"check", "repair", "Play"}) {
    SCOPED_TRACE(route);
    expectText(launcher.action(route), "Локальный клиент найден. Играть →");
  }

  // No mirrors: the game starts straight away.
  expectText(launcher.action("play"), "Игра закрыта");
  const std::string record = launcher.clientRecord();
  EXPECT_TRUE(record.starts_with("arg=connect\narg=/u" + server.address() + "\narg=/p44406\ncwd=")) << record;
  EXPECT_TRUE(record.ends_with("QarnMain\n")) << record;
  expectIdle(launcher.progress());
}

TEST(PersonalActions, UnreachableServersFailStatusAndRepairButNotTheGame) {
  // Nothing listens at either address.
  PersonalLauncher launcher(personalSettings(unreachableMirror, "127.0.0.152"));
  testing::installApprovedClient(launcher.gameRoot());
  // The probe's failure is the whole answer; the client is not looked at.
  expectError(launcher.action("status"), 503, "Нет соединения с HALVEK");
  expectError(launcher.action("repair"), 503, "Обновление не завершено: Сервер обновлений недоступен");
  expectText(launcher.action("play"), "Обновление не удалось (Сервер обновлений недоступен). Игра закрыта");
  EXPECT_TRUE(launcher.clientRecord().starts_with("arg=connect\n"));
}

TEST(PersonalActions, AClientEndingWithAnErrorStatusIsALaunchError) {
  PersonalLauncher launcher(personalSettings(""), {}, "1");
  testing::installApprovedClient(launcher.gameRoot());
  expectError(launcher.action("play"), 500, "Ошибка запуска QarnMain: exit status 1");
  expectIdle(launcher.progress());
}

class PersonalActionsWithMirror : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mirror = new testing::MirrorProcess();
    testing::TemporaryFolder source;
    testing::writeClientFiles(source.path());
    testing::publishClient(source.path(), mirror->root() / "client");
  }
  static void TearDownTestSuite() { delete mirror; }

  static BuildSettings mirrorSettings() {
    BuildSettings settings = personalSettings(mirror->base());
#ifndef _WIN32
    settings.extraCaFile = testing::testCaCertificate();
#endif
    return settings;
  }

  static inline testing::MirrorProcess* mirror = nullptr;
};

TEST_F(PersonalActionsWithMirror, RepairFetchesWhatIsMissingThenFindsEverythingInPlace) {
  PersonalLauncher launcher(mirrorSettings());
  // Nothing is due (the native build has no update list; the feed here has no record).
  EXPECT_EQ(launcher.action("update").status, 204);
  expectText(launcher.action("repair"), "Файлы проверены. Обновлено: 4");
  expectText(launcher.action("repair"), "Файлы проверены. Обновлено: 0");
  expectText(launcher.action("play"), "Игра закрыта");
  EXPECT_EQ(readFile(launcher.gameRoot() / "QarnMain" / "fonts" / "serif.ttf"), "font");
}

TEST_F(PersonalActionsWithMirror, AnUpdateInAnUpdatedRunAsksNothingAndAnswers204) {
  const std::size_t before = mirror->requestCount("/updates/ready.json");
  PersonalLauncher launcher(mirrorSettings(), {.updatedRun = true});
  HttpResponse response = launcher.action("update");
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.body, "");
  EXPECT_FALSE(hasHeader(response, "Content-Type"));
  expectIdle(launcher.progress());
  EXPECT_EQ(mirror->requestCount("/updates/ready.json"), before);
}

// The native build has no published launcher to update to: even with a newer
// build offered beside the mirrors, "update" asks nothing and answers 204.
#ifndef _WIN32
TEST_F(PersonalActionsWithMirror, NativelyAnUpdateAsksNothingEvenWhenABuildIsOffered) {
  testing::offerLauncherFeed(testing::fakeClientPath(), mirror->root(), 99999999);
  const std::size_t before = mirror->requestCount("/updates/ready.json");
  PersonalLauncher launcher(mirrorSettings());
  HttpResponse response = launcher.action("update");
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(mirror->requestCount("/updates/ready.json"), before);
  std::filesystem::remove_all(mirror->root() / "updates");
}
#endif

}  // namespace
}  // namespace halvek::app
