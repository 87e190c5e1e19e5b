// --sync and --play of the real test kit, run from a folder of its own against
// a real HTTPS test mirror, with the fake game client as "Main.exe".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/await_event.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_rule.h"
#include "support/publishing.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

// How the Windows client sees a folder: natively it runs under wine, on drive Z:.
std::string asSeenByTheClient(const fs::path& path) {
#ifdef _WIN32
  return path.string();
#else
  // For example /tmp/a becomes Z:\tmp\a.
  std::string text = "Z:" + path.string();
  for (auto& c : text) c = c == '/' ? '\\' : c;
  return text;
#endif
}

class WindowlessModes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mirror = new MirrorProcess();
    TemporaryFolder client;
    writeFile(client.path(), "Main.exe", readFile(fakeClientPath()));
    writeFile(client.path(), "Data/Local/Eng/text.bmd", "text");
    writeFile(client.path(), "Data/World1/terrain.att", "terrain");
    writeFile(client.path(), "fonts/Halvek Sans.ttf", "font");
    publishClient(client.path(), mirror->root() / "client");
  }
  static void TearDownTestSuite() { delete mirror; }

  void SetUp() override {
    fs::path kit(testkitPath());
    launcher = install.path() / kit.filename();
    fs::copy_file(kit, launcher);
    // Rules stay on the shared mirror when a test ends. Without this reset the 404 that
    // FatalErrors sets for the manifest could reach a later test.
    mirror->setRules({});
  }

  std::map<std::string, std::string> environment(const std::string& bases) {
    auto env = wineEnvironment();
    env["HALVEK_SYNC_BASES"] = bases;
    env["HALVEK_GAME_SERVER"] = "127.0.0.77";
    env["HALVEK_CA_FILE"] = testCaCertificate();
    env["HALVEK_FAKE_CLIENT_RECORD"] = record().string();
    return env;
  }
  LauncherRun run(const std::string& mode, const std::string& bases) {
    return runLauncher(launcher.string(), {mode}, environment(bases));
  }
  fs::path record() const { return install.path() / "client-record.txt"; }
  std::string waitForRecord() {
    std::string text;
    if (awaitEvent([&] { return (text = readFile(record())).find("cwd=") != std::string::npos; })) return text;
    return "the client did not start";
  }

  static inline MirrorProcess* mirror = nullptr;
  TemporaryFolder install;
  fs::path launcher;
};

TEST_F(WindowlessModes, SyncTwiceThenPlay) {
  LauncherRun first = run("--sync", mirror->base());
  ASSERT_EQ(first.status, 0u) << first.standardError;
  const std::string root = install.path().string();
  EXPECT_TRUE(first.standardOutput.starts_with("Загрузка обновления: 4 файлов, ")) << first.standardOutput;
  EXPECT_TRUE(first.standardOutput.ends_with(" МБ\nOK: " + root + ", обновлено файлов: 4\n")) << first.standardOutput;
  // Standard error is no terminal here: no progress line is drawn on it.
  EXPECT_EQ(first.standardError, "");

  LauncherRun second = run("--sync", mirror->base());
  ASSERT_EQ(second.status, 0u) << second.standardError;
  EXPECT_EQ(second.standardOutput, "OK: " + root + ", обновлено файлов: 0\n");

  LauncherRun play = run("--play", mirror->base());
  ASSERT_EQ(play.status, 0u) << play.standardError;
  EXPECT_EQ(play.standardOutput, "");
  const fs::path client = install.path() / "QarnMain";
  EXPECT_EQ(waitForRecord(), "arg=connect\narg=/u127.0.0.77\narg=/p44406\ncwd=" + asSeenByTheClient(client) + "\n");
}

TEST_F(WindowlessModes, PlayStartsAnApprovedClientWhenTheMirrorsAreGone) {
  ASSERT_EQ(run("--sync", mirror->base()).status, 0u);
  LauncherRun play = run("--play", "https://127.0.0.1:1/client/");
  ASSERT_EQ(play.status, 0u) << play.standardError;
  // The failed update is told on a terminal only; a caller that captures standard error gets nothing.
  EXPECT_EQ(play.standardError, "");
  EXPECT_NE(waitForRecord().find("arg=connect\n"), std::string::npos);

  fs::remove(record());
  LauncherRun noMirrors = run("--play", "");
  ASSERT_EQ(noMirrors.status, 0u) << noMirrors.standardError;
  EXPECT_NE(waitForRecord().find("arg=connect\n"), std::string::npos);
}

// Fatal errors give status 2 and their text on standard error. The first run comes before any
// sync, so there is no client to start; the other two fail for want of a mirror address and on the
// mirror's answer for the manifest.
TEST_F(WindowlessModes, FatalErrors) {
  LauncherRun unapproved = run("--play", "");
  EXPECT_EQ(unapproved.status, 2u);
  EXPECT_EQ(unapproved.standardError,
            "Нужен комплект QarnMain для Windows с Data и fonts в " + (install.path() / "QarnMain").string() + "\n");
  EXPECT_FALSE(fs::exists(record()));

  LauncherRun noChannel = run("--sync", "");
  EXPECT_EQ(noChannel.status, 2u);
  EXPECT_EQ(noChannel.standardError, "Канал обновлений не настроен\n");

  mirror->setRule("/client/manifest-windows.json", MirrorRule{.status = 404});
  LauncherRun missing = run("--sync", mirror->base());
  EXPECT_EQ(missing.status, 2u);
  EXPECT_EQ(missing.standardError, "Сервер обновлений ответил 404\n");
}

TEST_F(WindowlessModes, AKilledSyncLeavesNoDamagedFileAndTheNextOneCompletes) {
  // A client of its own with one large file whose download stalls half way.
  MirrorProcess stalling;
  TemporaryFolder client;
  std::string big(8 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
  writeFile(client.path(), "Main.exe", readFile(fakeClientPath()));
  writeFile(client.path(), "Data/World1/big.map", big);
  writeFile(client.path(), "Data/Local/Eng/text.bmd", "text");
  writeFile(client.path(), "fonts/Halvek Sans.ttf", "font");
  publishClient(client.path(), stalling.root() / "client");
  // Held far longer than the test waits for the partial file, however slowly it comes.
  stalling.setRule(anyPath.data(), MirrorRule{.cutAfter = 1 << 20, .holdAfterCut = std::chrono::minutes(10)});
  stalling.setRule("/client/manifest-windows.json", MirrorRule{});

  auto process = startLauncher({.program = launcher.string(), .arguments = {"--sync"}}, environment(stalling.base()));
  const fs::path target = install.path() / "QarnMain" / "Data" / "World1";
  auto partial = [&] {
    if (!fs::exists(target)) return false;
    for (const auto& entry : fs::directory_iterator(target)) {
      if (entry.path().filename().string().starts_with(".halvek-") && fs::file_size(entry.path()) > 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(awaitEvent(partial)) << "the download never got under way";
  process.terminate();
  ASSERT_TRUE(process.waitFor(eventLimit)) << "the terminated launcher never ended";

  // Whatever stands at a client path is complete: the stalled file is not there.
  EXPECT_FALSE(fs::exists(target / "big.map"));
  stalling.setRules({});
  LauncherRun again = run("--sync", stalling.base());
  ASSERT_EQ(again.status, 0u) << again.standardError;
  EXPECT_EQ(readFile(target / "big.map"), big);
  EXPECT_EQ(readFile(install.path() / "QarnMain" / "Main.exe"), readFile(fakeClientPath()));
}

}  // namespace
}  // namespace halvek::testing
