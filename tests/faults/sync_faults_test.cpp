// A table of mirror faults against a real --sync of the test kit, with two
// mirror processes: A, which misbehaves as the row says, and B, which serves
// the same client faithfully. After each row nothing damaged stands under a
// client file's name, no temporary file is left but the part of an answer that
// broke off, and the next --sync (A behaving again) completes the client and
// leaves none.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>

#include "fault_client.h"
#include "support/host_links.h"
#include "support/mirror_process.h"
#include "support/mirror_rule.h"

namespace halvek::testing {
namespace {

using namespace std::chrono_literals;

const std::string manifestPath = std::string(mirror::baseSuffix) + std::string(mirror::manifestName);
// The transport's own text is the error of a body that breaks off; it differs
// between the two systems' transports.
const std::string transportText = "(the transport's text)";

struct FaultRow {
  const char* name;
  std::string path;  // "manifest", or the client file whose object misbehaves
  MirrorRule rule;
  bool failover;                 // bases "A|B"; else "A" alone
  std::optional<std::string> error;  // none: the sync succeeds
  // Whether B answered the faulty path at all.
  bool bAsked;
  // The answer broke off: what arrived stays, named for the object, for the
  // next run to continue.
  bool keepsWhatArrived = false;
};

class SyncFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a = new MirrorProcess();
    b = new MirrorProcess();
    files = new ClientFiles(clientVersion(1));
    publishFiles(*files, a->root());
    publishFiles(*files, b->root());
  }
  static void TearDownTestSuite() {
    delete a;
    delete b;
    delete files;
  }

  void SetUp() override {
    launcher = install.path() / fs::path(testkitPath()).filename();
    fs::copy_file(testkitPath(), launcher);
  }

  LauncherRun sync(const std::string& bases, std::map<std::string, std::string> extra = {}) {
    auto env = wineEnvironment();
    env.merge(extra);
    env["HALVEK_SYNC_BASES"] = bases;
    env["HALVEK_CA_FILE"] = testCaCertificate();
    return runLauncher(launcher.string(), {"--sync"}, env);
  }
  void forgetClient() {
    fs::remove_all(install.path() / "QarnMain");
    fs::remove(install.path() / "sync-index.json");
    fs::remove(install.path() / "approved.sha256");
    // The two mirrors were published apart, each at its own version: a fresh
    // player has synced from neither.
    fs::remove(install.path() / "synced-version");
  }

  static inline MirrorProcess* a = nullptr;
  static inline MirrorProcess* b = nullptr;
  static inline ClientFiles* files = nullptr;
  TemporaryFolder install;
  fs::path launcher;
};

TEST_F(SyncFaults, EachFaultFailsOverOrFailsCleanlyAndTheNextRunConverges) {
  const std::string big = "Data/World1/big.map";
  const std::uint64_t bigSize = files->at(big).size();
  const std::string damaged = "Файл " + big + " повреждён при загрузке";
  const std::vector<FaultRow> rows = {
      {"manifest 503", "manifest", {.status = 503}, true, std::nullopt, true},
      {"manifest reset before an answer", "manifest", {.reset = true}, true, std::nullopt, true},
      {"manifest hang-up without an answer", "manifest", {.hangUp = true}, true, std::nullopt, true},
      {"manifest 404 is final", "manifest", {.status = 404}, true, "Сервер обновлений ответил 404", false},
      {"manifest 302 is final", "manifest", {.status = 302, .location = "/elsewhere"}, true,
       "Сервер обновлений ответил 302", false},
      {"manifest cut short", "manifest", {.cutAfter = 40}, true, transportText, false},
      {"object 503 burst, another mirror", big, {.status = 503, .failFirst = 3}, true, std::nullopt, true},
      {"object 502 burst, one mirror", big, {.status = 502, .failFirst = 1}, false,
       "Сервер обновлений ответил 502", false},
      {"object reset before an answer", big, {.reset = true}, true, std::nullopt, true},
      {"object cut after 100 kB, one mirror", big, {.cutAfter = 100000}, false, transportText, false, true},
      // A body that breaks off or proves wrong at one mirror is asked of the next.
      {"object cut after 100 kB, another mirror", big, {.cutAfter = 100000}, true, std::nullopt, true},
      {"object with wrong bytes, another mirror", big, {.corruptAt = bigSize / 2}, true, std::nullopt, true},
      // Held before the reset: a reset that overtakes the answer's head is a
      // reset before an answer, and that fails over.
      {"object reset after 100 kB", big,
       {.cutAfter = 100000, .holdAfterCut = std::chrono::seconds(5), .reset = true}, false, transportText,
       false, true},
      {"object shorter than declared", big, {.contentLength = std::to_string(bigSize + 1000)}, false,
       transportText, false, true},
      {"object longer than declared", big, {.contentLength = std::to_string(bigSize - 1000)}, false, damaged,
       false},
      {"object longer than listed, chunked", big, {.body = files->at(big) + "tail", .declareLength = false}, false,
       damaged, false},
      {"object with wrong bytes in the middle", big, {.corruptAt = bigSize / 2}, false, damaged, false},
      {"object gzip with wrong bytes in the middle", big, {.gzip = true, .corruptAt = bigSize / 3}, false,
       transportText, false},
      {"object stalls below the limits", big, {.delay = 1500ms}, true, std::nullopt, false},
      {"object trickles", "fonts/Halvek Sans.ttf", {.trickle = 3ms}, true, std::nullopt, false},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::printf("fault: %s\n", row.name);
    forgetClient();
    const std::string path = row.path == "manifest" ? manifestPath : objectPath(files->at(row.path));
    a->setRules({{path, row.rule}});
    b->setRules({});
    const std::size_t bBefore = b->requestCount(path);
    const std::string bases = row.failover ? a->base() + "|" + b->base() : a->base();

    LauncherRun first = sync(bases);
    if (!row.error) {
      EXPECT_EQ(first.status, 0u) << first.standardError;
      EXPECT_TRUE(first.standardOutput.ends_with("OK: " + install.path().string() + ", обновлено файлов: " +
                                                 std::to_string(files->size()) + "\n"))
          << first.standardOutput;
      expectClientIsOneOf(install.path(), {files}, true);
    } else {
      EXPECT_EQ(first.status, 2u) << first.standardOutput;
      if (*row.error == transportText) {
        EXPECT_FALSE(first.standardError.empty());
        EXPECT_EQ(first.standardError.find("OK"), std::string::npos);
      } else {
        EXPECT_EQ(first.standardError, *row.error + "\n");
      }
      expectClientIsOneOf(install.path(), {files});
    }
    EXPECT_EQ(b->requestCount(path) > bBefore, row.bAsked);
    const auto left = temporaryFilesBelow(install.path());
    if (row.keepsWhatArrived) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_NE(left[0].find(".halvek-" + base::sha256Text(files->at(big)) + "-"), std::string::npos)
          << left[0];
    } else {
      EXPECT_EQ(left, std::vector<std::string>{});
    }

    // A behaves again (or its burst is over): the next run completes the client.
    if (row.rule.failFirst == 0) a->setRules({});
    LauncherRun again = sync(bases);
    EXPECT_EQ(again.status, 0u) << again.standardError;
    expectClientIsOneOf(install.path(), {files}, true);
    EXPECT_EQ(readFile(install.path() / "approved.sha256"), base::sha256Text(files->at("Main.exe")));
    EXPECT_EQ(temporaryFilesBelow(install.path()), std::vector<std::string>{});
  }
}

TEST_F(SyncFaults, AStalledBodyEndsAtTheStallLimitAndTheNextRunContinuesIt) {
  using namespace std::chrono_literals;
  const std::string big = "Data/World1/big.map";
  const std::uint64_t half = files->at(big).size() / 2;
  const std::string path = objectPath(files->at(big));
  forgetClient();
  // Half the object, then silence far beyond the stall limit of this run.
  a->setRules({{path, {.cutAfter = half, .holdAfterCut = 120s}}});
  LauncherRun stalled = sync(a->base(), {{"HALVEK_STALL_SECONDS", "1"}});
  EXPECT_EQ(stalled.status, 2u) << stalled.standardOutput;
  EXPECT_FALSE(stalled.standardError.empty());
  expectClientIsOneOf(install.path(), {files});
  const auto left = temporaryFilesBelow(install.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(fs::file_size(left[0]), half);

  a->setRules({});
  const std::size_t before = a->requests(path).size();
  LauncherRun again = sync(a->base());
  EXPECT_EQ(again.status, 0u) << again.standardError;
  expectClientIsOneOf(install.path(), {files}, true);
  const auto requests = a->requests(path);
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().header("Range"), "bytes=" + std::to_string(half) + "-");
  EXPECT_EQ(temporaryFilesBelow(install.path()), std::vector<std::string>{});
}

TEST_F(SyncFaults, LeftoversOfObjectsNoLongerWantedGoAndAMovedFileIsCopied) {
  forgetClient();
  ASSERT_EQ(sync(a->base()).status, 0u);
  const fs::path client = install.path() / "QarnMain";
  // A killed run of an older version left these; the player keeps a note.
  const fs::path data = client / "Data" / "World1";
  std::ofstream(data / ".halvek-0123456789abcdef-77") << "an object no longer wanted";
  std::ofstream(data / ".halvek-5550123") << "an older launcher's";
  std::ofstream(data / "notes.txt") << "the player's";
  fs::create_directories(client / "Empty");
  std::ofstream(client / "Empty" / ".halvek-0123456789abcdef-78") << "in a folder no file is in";
  const LauncherRun cleaned = sync(a->base());
  EXPECT_EQ(cleaned.status, 0u) << cleaned.standardError;
  EXPECT_EQ(temporaryFilesBelow(data), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(data / "notes.txt"));
  EXPECT_TRUE(fs::exists(client / "Empty" / ".halvek-0123456789abcdef-78"));

  // The next version moves a file to another folder: its bytes come from the old place.
  ClientFiles moved = *files;
  const std::string from = "Data/World1/big.map", to = "Data/World2/big.map";
  moved.erase(from);
  moved[to] = files->at(from);
  MirrorProcess next;
  publishFiles(moved, next.root());
  const LauncherRun copied = sync(next.base());
  EXPECT_EQ(copied.status, 0u) << copied.standardError;
  expectClientIsOneOf(install.path(), {&moved}, true);
  EXPECT_EQ(next.requestCount(objectPath(moved.at(to))), 0u);
}

// Links named like leftovers of the objects the sync wants, and of one it
// does not, to the player's files outside the client folder: a hard link
// holding a right prefix of the object, symbolic links of the host (which
// wine shows as the files they lead to) and one to a folder. The sync
// neither writes through them nor removes what they lead to, nor them.
TEST_F(SyncFaults, LinksNamedLikeLeftoversLeaveWhatTheyLeadToUnchanged) {
  forgetClient();
  const fs::path data = install.path() / "QarnMain" / "Data" / "World1";
  const fs::path outside = install.path() / "outside";
  fs::create_directories(data);
  fs::create_directories(outside / "folder");
  const std::string& big = files->at("Data/World1/big.map");
  const std::string bigDigest = base::sha256Text(big);
  const std::map<std::string, std::string> players = {
      {"save.dat", big.substr(0, 150000)},  // a right prefix: continued, it would become the game file
      {"terrain.dat", "the player's terrain"},
      {"unwanted.dat", "the player's, named like a leftover no one wants"},
      {"folder/inner.dat", "in the player's folder"},
  };
  for (const auto& [name, content] : players) writeFile(outside, name, content);
  const fs::path links[] = {
      data / (".halvek-" + bigDigest + "-1"),
      data / (".halvek-" + bigDigest.substr(0, 16) + "-2"),
      data / (".halvek-" + base::sha256Text(files->at("Data/World1/terrain.att")) + "-3"),
      data / (".halvek-" + std::string(64, '0') + "-4"),
      data / (".halvek-" + bigDigest + "-5"),
  };
  makeHardLink(outside / "save.dat", links[0]);
  makeHardLink(outside / "save.dat", links[1]);  // in the names of earlier launchers
  makeHostSymlink(outside / "terrain.dat", links[2]);
  makeHostSymlink(outside / "unwanted.dat", links[3]);
  makeHostSymlink(outside / "folder", links[4]);
  a->setRules({});

  const LauncherRun run = sync(a->base());
  EXPECT_EQ(run.status, 0u) << run.standardError;
  expectClientIsOneOf(install.path(), {files}, true);
  for (const auto& [name, content] : players) EXPECT_EQ(readFile(outside / name), content) << name;
  for (const fs::path& link : links) {
    std::error_code error;
    EXPECT_TRUE(fs::exists(fs::symlink_status(link, error))) << link;
  }
}

}  // namespace
}  // namespace halvek::testing
