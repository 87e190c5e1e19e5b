// The sync engine end to end: a client published with the real tool to a real
// HTTPS test mirror, synced into a game root on disk.
#include "sync/sync_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "platform/files.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"
#include "support/publishing.h"

namespace halvek::sync {
namespace {

namespace fs = std::filesystem;
using testing::MirrorProcess;
using base::sha256Text;
using testing::MirrorRule;
using testing::readFile;
using testing::writeFile;

// Runs whole syncs and judges them by what is left on disk, in the log and in the mirror's request
// list. A test fills the source folder with put, turns it into a manifest and objects with
// publish, then calls sync; the order matters, because a sync sees only what was published last.
// The game root lives as long as the test, so a second sync starts from the files, index and
// approval the first one left. The tests that need a manifest no folder could produce, or a very
// large one, write it and its objects by hand.
class SyncEngine : public testing::MirrorSuite {
 protected:
  void SetUp() override {
    MirrorSuite::SetUp();
    // Starts from an empty client folder, so no object or manifest already under the mirror's root
    // can be served in place of what this test publishes.
    fs::remove_all(mirror->root() / "client");
    fs::create_directories(mirror->root() / "client");
  }

  void put(const std::string& path, const std::string& content) { writeFile(source.path(), path, content); }
  void publish(const testing::PublishFlags& flags = {}) {
    testing::publishClient(source.path(), mirror->root() / "client", flags);
  }

  SyncOutcome sync() {
    // Held for the whole sync, which is why the callback takes lineMutex instead: std::mutex is
    // not recursive, and a line logged on this same thread would otherwise lock logMutex twice.
    std::lock_guard lock(logMutex);
    log.clear();
    return syncClient(client(), progressState, root.path().string(), [this](std::string_view line) {
      std::lock_guard inner(lineMutex);
      log.emplace_back(line);
    });
  }

  // Counts requests whose target starts with the objects' folder, adding each comparison as 0 or
  // 1, so fetching the manifest does not count. Tests note the number before a sync and compare it
  // afterwards.
  std::size_t objectRequests() const {
    std::size_t n = 0;
    for (const auto& r : mirror->requests()) n += r.target.find("/client/o/") == 0;
    return n;
  }
  fs::path clientFolder() const { return root.path() / "QarnMain"; }
  std::string indexText() const { return readFile(root.path() / "sync-index.json"); }
  // Makes a change that only hashing can reveal: flipping the lowest bit of the first byte turns
  // "some data" into "rome data" with the length unchanged. The file must not be empty. The time
  // is read before the write, since writing moves it. A failed ASSERT here leaves only this
  // helper, and the test goes on.
  void keepSizeAndTimeButChange(const std::string& path) {
    fs::path file = clientFolder() / path;
    auto before = platform::fileInfo(file.string());
    ASSERT_TRUE(before);
    std::string content = readFile(file);
    content[0] ^= 1;
    // The temporary stream is flushed and closed at the end of this statement. Were it still open
    // when the time is set back, its late write would move the time again.
    std::ofstream(file, std::ios::binary) << content;
    ASSERT_TRUE(platform::setModifiedTime(file.string(), before->modifiedNanoseconds));
  }

  testing::TemporaryFolder source;
  testing::TemporaryFolder root;
  std::mutex logMutex, lineMutex;
  std::vector<std::string> log;
};

TEST_F(SyncEngine, FirstSyncDownloadsEverythingAndApproves) {
  put("Main.exe", "client executable");
  put("Data/World1/map.att", "map");
  put("fonts/a b.ttf", "font");
  publish();
  SyncOutcome outcome = sync();
  ASSERT_TRUE(outcome.status) << outcome.status.error().message;
  EXPECT_EQ(outcome.count, 3);
  EXPECT_EQ(readFile(clientFolder() / "fonts" / "a b.ttf"), "font");
  EXPECT_EQ(readFile(root.path() / "approved.sha256"), sha256Text("client executable"));
  // Three files are far below the two hundred at which a progress line is due, so the opening line
  // stands alone. Its size is 17 + 3 + 4 = 24 bytes, shown as 0.0.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Загрузка обновления: 3 файлов, 0.0 МБ");
  EXPECT_EQ(progressState.progressText().text, "Запуск игры");
}

TEST_F(SyncEngine, CurrentClientWithIndexIsConfirmedWithoutHashing) {
  put("Main.exe", "client executable");
  put("Data/file.bin", "some data");
  publish();
  ASSERT_TRUE(sync().status);
  const std::string index = indexText();
  std::size_t requested = objectRequests();

  // Content changed behind the index's back, size and time kept: only hashing would notice.
  keepSizeAndTimeButChange("Data/file.bin");
  // With the approval gone, finding it again below proves that a sync writes it even when there is
  // nothing to download.
  fs::remove(root.path() / "approved.sha256");
  SyncOutcome outcome = sync();
  ASSERT_TRUE(outcome.status);
  EXPECT_EQ(outcome.count, 0);
  EXPECT_EQ(objectRequests(), requested);
  // The altered bytes are still there, so the file was neither hashed nor fetched: the index
  // entry's size and time were enough.
  EXPECT_NE(readFile(clientFolder() / "Data/file.bin"), "some data");
  EXPECT_EQ(indexText(), index);
  EXPECT_EQ(readFile(root.path() / "approved.sha256"), sha256Text("client executable"));
  EXPECT_TRUE(log.empty());
}

TEST_F(SyncEngine, BrokenOrForeignIndexMeansHashingAgain) {
  put("Main.exe", "client executable");
  put("Data/file.bin", "some data");
  publish();
  ASSERT_TRUE(sync().status);
  const std::string goodIndex = indexText();
  // Stays valid JSON with well-formed entries, so the index is read and the lookup itself has to
  // miss. Any d inside the digests is changed too.
  std::string upperCased = goodIndex;
  for (auto& c : upperCased) {
    if (c == 'd') c = 'D';  // "data/file.bin" → "Data/file.bin": never found
  }
  // Each round ends with the file repaired and the index rewritten, so the next one starts from
  // the same good state and only the broken index and the altered file differ.
  for (const std::string& broken : {std::string("null"), std::string("[]"), std::string("not json"), upperCased}) {
    std::ofstream(root.path() / "sync-index.json", std::ios::binary) << broken;
    keepSizeAndTimeButChange("Data/file.bin");
    SyncOutcome outcome = sync();
    ASSERT_TRUE(outcome.status) << broken;
    // One, not two: Main.exe is hashed as well, but its content matches the manifest.
    EXPECT_EQ(outcome.count, 1) << broken;  // hashed, found different, fetched
    EXPECT_EQ(readFile(clientFolder() / "Data/file.bin"), "some data") << broken;
  }
  // With no index at all every file is hashed once and recorded again.
  fs::remove(root.path() / "sync-index.json");
  SyncOutcome outcome = sync();
  ASSERT_TRUE(outcome.status);
  EXPECT_EQ(outcome.count, 0);
  // The keys are lower-cased although the manifest lists "Data/file.bin" and "Main.exe". The sizes
  // are those of "some data" (9) and "client executable" (17). The match stops at "m" because the
  // time differs from run to run.
  EXPECT_NE(indexText().find("\"data/file.bin\":{\"s\":9,\"m\":"), std::string::npos) << indexText();
  EXPECT_NE(indexText().find("\"main.exe\":{\"s\":17,\"m\":"), std::string::npos) << indexText();
}

TEST_F(SyncEngine, ChangedTimeSameContentIsHashedNotDownloaded) {
  put("Main.exe", "client executable");
  publish();
  ASSERT_TRUE(sync().status);
  const std::string before = indexText();
  auto info = platform::fileInfo((clientFolder() / "Main.exe").string());
  ASSERT_TRUE(info);
  // Five hours back, 18,000,000,000,000 nanoseconds, with size and content untouched. The index
  // entry no longer vouches for the file, so it has to be hashed.
  ASSERT_TRUE(platform::setModifiedTime((clientFolder() / "Main.exe").string(),
                                        info->modifiedNanoseconds - 5 * 3600 * 1'000'000'000LL));
  std::size_t requested = objectRequests();
  SyncOutcome outcome = sync();
  ASSERT_TRUE(outcome.status);
  EXPECT_EQ(outcome.count, 0);
  EXPECT_EQ(objectRequests(), requested);
  EXPECT_NE(indexText(), before);  // the new time is recorded
}

TEST_F(SyncEngine, NewDigestForAnUnchangedFileDownloadsIt) {
  put("Main.exe", "version one");
  publish();
  ASSERT_TRUE(sync().status);
  // Both texts have 11 characters, and the file on disk still has the size and time the index
  // recorded. Only the digest in the new manifest tells the versions apart, so an index check
  // without the digest would keep the old one.
  put("Main.exe", "version two");  // same length
  publish();
  SyncOutcome outcome = sync();
  ASSERT_TRUE(outcome.status);
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(readFile(clientFolder() / "Main.exe"), "version two");
  EXPECT_EQ(readFile(root.path() / "approved.sha256"), sha256Text("version two"));
}

TEST_F(SyncEngine, KeepEntriesAreLeftAloneOnceTheyExist) {
  put("Main.exe", "client");
  put("config.ini", "published settings");
  publish({.keep = {"config.ini"}});
  // Written before the first sync, so the player's file is there when the keep entry is first
  // seen. It differs from the published one in size and content and still must not be replaced;
  // the count of 1 is Main.exe.
  writeFile(clientFolder(), "config.ini", "the player's own settings");
  SyncOutcome outcome = sync();
  ASSERT_TRUE(outcome.status);
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(readFile(clientFolder() / "config.ini"), "the player's own settings");

  // Once the file is gone, a keep entry is downloaded like any other, and this time the count of 1
  // is config.ini.
  fs::remove(clientFolder() / "config.ini");
  outcome = sync();
  ASSERT_TRUE(outcome.status);
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(readFile(clientFolder() / "config.ini"), "published settings");
}

TEST_F(SyncEngine, AFolderWhereAFileShouldBeFailsTheSync) {
  put("Main.exe", "client");
  put("Data", "a file named like a folder");
  publish();
  // Puts a folder, and one that is not empty, at the path the manifest lists as a file.
  fs::create_directories(clientFolder() / "Data" / "World1");
  SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.count, 1);  // Main.exe
  // Main.exe itself arrived intact, but the approval depends on the whole sync succeeding.
  EXPECT_FALSE(fs::exists(root.path() / "approved.sha256"));
}

TEST_F(SyncEngine, AFailedDownloadKeepsTheSuccessesAndSkipsTheApproval) {
  put("Main.exe", "client");
  put("b.bin", "second");
  put("c.bin", "third");
  publish();
  // "SECOND" is as long as "second", so a size check would accept it and only the digest shows the
  // damage.
  mirror->setRule("/client/o/" + sha256Text("second"), MirrorRule{.body = std::string("SECOND")});
  SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().message, "Файл b.bin повреждён при загрузке");
  EXPECT_EQ(outcome.count, 2);
  // The damaged bytes must not be left under the file's own name, where the game would find them.
  EXPECT_FALSE(fs::exists(clientFolder() / "b.bin"));
  EXPECT_FALSE(fs::exists(root.path() / "approved.sha256"));
  // The two files that arrived are recorded in spite of the failure, so the next sync need not
  // fetch them again. b.bin must stay out, because an entry vouches for a proven digest.
  EXPECT_NE(indexText().find("\"c.bin\""), std::string::npos);
  EXPECT_NE(indexText().find("\"main.exe\""), std::string::npos);
  EXPECT_EQ(indexText().find("\"b.bin\""), std::string::npos);
}

TEST_F(SyncEngine, ApprovalOnlyForMainExeDirectlyInTheClientFolder) {
  put("bin/Main.exe", "not the client");
  put("readme.txt", "text");
  publish();
  ASSERT_TRUE(sync().status);
  EXPECT_FALSE(fs::exists(root.path() / "approved.sha256"));

  // The source folder keeps its earlier files, so this publishes three entries, of which only this
  // one lies directly in the client folder.
  put("MAIN.EXE", "client in capitals");
  publish();
  ASSERT_TRUE(sync().status);
#ifdef _WIN32
  EXPECT_EQ(readFile(root.path() / "approved.sha256"), sha256Text("client in capitals"));
#else
  // The entry counts as the executable, but the approval hashes "Main.exe",
  // which a case-sensitive file system keeps apart from "MAIN.EXE".
  EXPECT_FALSE(fs::exists(root.path() / "approved.sha256"));
#endif
}

TEST_F(SyncEngine, ManyFilesLogEveryTwoHundred) {
  for (int i = 0; i < 450; ++i) put("Data/f" + std::to_string(i), "file number " + std::to_string(i));
  publish();
  SyncOutcome outcome = sync();
  ASSERT_TRUE(outcome.status) << outcome.status.error().message;
  EXPECT_EQ(outcome.count, 450);
  // The opening line, then one each at 200 and 400. The last 50 files do not fill another step, so
  // no line reports 450.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].starts_with("Загрузка обновления: 450 файлов, 0.0 МБ")) << log[0];
  EXPECT_EQ(log[1], "Загружено 200 из 450 файлов");
  EXPECT_EQ(log[2], "Загружено 400 из 450 файлов");
}

// A mirror that ends every kept-alive connection after a few requests, as
// nginx does after its keepalive_requests: the requests caught by it are sent
// again on new connections, and none of them fails over to the next mirror.
TEST_F(SyncEngine, AMirrorThatEndsItsConnectionsAfterAFewRequestsSyncsEverything) {
  constexpr int files = 120;
  for (int i = 0; i < files; ++i) put("Data/f" + std::to_string(i), "file number " + std::to_string(i));
  publish();
  MirrorProcess failing({{"*", MirrorRule{.status = 503}}});
  MirrorClient twoMirrors(testing::testMirrorConfig(mirror->base() + "|" + failing.base()));
  mirror->setRule("*", MirrorRule{.keepAliveRequests = 1});
  SyncOutcome outcome = syncClient(twoMirrors, progressState, root.path().string(), [](std::string_view) {});
  ASSERT_TRUE(outcome.status) << outcome.status.error().message;
  EXPECT_EQ(outcome.count, files);
  EXPECT_EQ(readFile(clientFolder() / "Data" / "f77"), "file number 77");
  EXPECT_TRUE(failing.requests().empty()) << failing.requests().size() << " requests failed over";
  EXPECT_EQ(twoMirrors.rememberedMirror(), 0);
}

// Over HTTP/1.1 (the test mirror's only protocol) requests go out on eight
// connections at most, one request at a time on each, and all eight carry
// requests at once: the mirror, which answers every request late, counts the
// requests it is answering as each arrives.
TEST_F(SyncEngine, OverHttp11EightConnectionsCarryTheRequestsAtOnce) {
  using namespace std::chrono_literals;
  constexpr int files = 160;
  for (int i = 0; i < files; ++i) put("Data/f" + std::to_string(i), "file number " + std::to_string(i));
  publish();
  // Answers wait until eight are in flight: a slow machine's requests still
  // overlap, and a sync that kept fewer busy would show it as a lower peak.
  mirror->setRule("*", MirrorRule{.delay = 50ms, .holdUntilInFlight = 8});
  mirror->setRule("/client/manifest-windows.json", MirrorRule{});
  SyncOutcome outcome = sync();
  ASSERT_TRUE(outcome.status) << outcome.status.error().message;
  EXPECT_EQ(outcome.count, files);
  EXPECT_EQ(readFile(clientFolder() / "Data" / "f101"), "file number 101");
  int peak = 0;
  std::map<int, int> requestsByConnection;
  for (const auto& request : mirror->requests()) {
    peak = std::max(peak, request.inFlight);
    ++requestsByConnection[request.connection];
  }
  EXPECT_EQ(peak, 8);
#ifndef _WIN32
  // Kept alive and used again; wine's WinHTTP keeps few of its idle
  // connections, so there the count of connections says nothing.
  EXPECT_LE(requestsByConnection.size(), 8u);
#endif
}

TEST_F(SyncEngine, UnreachableManifestLeavesEverythingAsItWas) {
  put("Main.exe", "client");
  publish();
  mirror->setRule("/client/manifest-windows.json", MirrorRule{.status = 503});
  SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().message, "Сервер обновлений ответил 503");
  EXPECT_EQ(outcome.count, 0);
  EXPECT_FALSE(fs::exists(root.path() / "sync-index.json"));
  // The progress ends with the same text as after a successful sync, so a failure does not leave a
  // transfer on display.
  auto report = progressState.progressText();
  EXPECT_EQ(report.text, "Запуск игры");
  EXPECT_EQ(report.percent, -1);
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A file and a folder renamed in letter case alone cost no request. Where
// the file system folds case (Windows) each is renamed in place and no old
// spelling is left; where it keeps both (Linux) the new spelling is made from
// the old one's bytes, and the old one stays, a file the manifest no longer lists.
TEST_F(SyncEngine, ARenameInLetterCaseAloneFetchesNothing) {
  const std::string big(300000, 'b');
  put("Data/Big.bin", big);
  put("W/x.bin", "in a folder renamed");
  put("Main.exe", "client");
  publish();
  ASSERT_TRUE(sync().status);
  const std::size_t before = objectRequests();

  testing::TemporaryFolder renamed;
  writeFile(renamed.path(), "Data/big.bin", big);
  writeFile(renamed.path(), "w/x.bin", "in a folder renamed");
  writeFile(renamed.path(), "Main.exe", "client");
  testing::publishClient(renamed.path(), mirror->root() / "client");
  SyncOutcome outcome = sync();
  ASSERT_TRUE(outcome.status) << outcome.status.error().message;
  EXPECT_EQ(objectRequests(), before);
  EXPECT_EQ(readFile(clientFolder() / "Data" / "big.bin"), big);
  EXPECT_EQ(readFile(clientFolder() / "w" / "x.bin"), "in a folder renamed");
#ifdef _WIN32
  EXPECT_EQ(namesIn(clientFolder() / "Data"), std::set<std::string>{"big.bin"});
  EXPECT_EQ(namesIn(clientFolder()), (std::set<std::string>{"Data", "Main.exe", "w"}));
  EXPECT_EQ(outcome.count, 0);
#else
  EXPECT_EQ(namesIn(clientFolder() / "Data"), (std::set<std::string>{"Big.bin", "big.bin"}));
  EXPECT_EQ(namesIn(clientFolder()), (std::set<std::string>{"Data", "Main.exe", "W", "w"}));
  EXPECT_EQ(outcome.count, 2);
#endif
  // The next sync finds everything as the index vouches for it.
  const std::size_t after = objectRequests();
  SyncOutcome again = sync();
  ASSERT_TRUE(again.status);
  EXPECT_EQ(again.count, 0);
  EXPECT_EQ(objectRequests(), after);
}

// Paths that differ only in letter case: refused before anything on disk is touched.
TEST_F(SyncEngine, AManifestWithCaseTwinsChangesNothingOnDisk) {
  // Written by hand, as a personal mode's unsigned manifest may be: the publisher refuses such names.
  const fs::path objects = mirror->root() / "client" / "o";
  fs::create_directories(objects);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& [path, content] : {std::pair<std::string, std::string>{"Data/A.bin", "upper"},
                                            {"Data/a.bin", "lower"}}) {
    const std::string digest = sha256Text(content);
    std::ofstream(objects / digest, std::ios::binary) << content;
    files.push_back({{"p", path}, {"s", content.size()}, {"h", digest}});
  }
  std::ofstream(mirror->root() / "client" / "manifest-windows.json", std::ios::binary)
      << nlohmann::ordered_json{{"version", 1}, {"files", files}}.dump();
  SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().message,
            "Неверный список файлов: «Data/A.bin» и «Data/a.bin» различаются только регистром букв");
  EXPECT_EQ(outcome.count, 0);
  EXPECT_FALSE(fs::exists(clientFolder()));
  EXPECT_FALSE(fs::exists(root.path() / "sync-index.json"));
}

// A manifest may list one path twice. The two entries never download at the
// same time, so each file and its index entry come from one entry: the later.
TEST_F(SyncEngine, APathListedTwiceEndsAsItsLastEntryInFileAndIndex) {
  constexpr int paths = 100;
  const fs::path objects = mirror->root() / "client" / "o";
  fs::create_directories(objects);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  // Stores the object under its digest and appends the entry in call order. The manifest is built
  // by hand because a folder cannot hold one path twice, so publishing could not produce this
  // list.
  auto list = [&](const std::string& path, const std::string& content) {
    const std::string digest = sha256Text(content);
    std::ofstream(objects / digest, std::ios::binary) << content;
    files.push_back({{"p", path}, {"s", content.size()}, {"h", digest}});
  };
  // Both editions are 68 bytes long, 64 letters and a four-digit number: content(7, 'b') is 64
  // times b and then "1007". With equal sizes, only the digest shows which edition a file or index
  // entry came from.
  auto content = [](int i, char edition) { return std::string(64, edition) + std::to_string(1000 + i); };
  // Each pair side by side, so that without the rule both would be in flight together.
  for (int i = 0; i < paths; ++i) {
    list("Data/f" + std::to_string(i), content(i, 'a'));
    list("Data/f" + std::to_string(i), content(i, 'b'));
  }
  std::ofstream(mirror->root() / "client" / "manifest-windows.json", std::ios::binary)
      << nlohmann::ordered_json{{"version", 1}, {"files", files}}.dump();

  SyncOutcome outcome = sync();
  ASSERT_TRUE(outcome.status) << outcome.status.error().message;
  const auto index = nlohmann::json::parse(indexText());
  for (int i = 0; i < paths; ++i) {
    const std::string path = "Data/f" + std::to_string(i);
    const std::string onDisk = readFile(clientFolder() / path);
    EXPECT_EQ(onDisk, content(i, 'b')) << path;
    const std::string key = "data/f" + std::to_string(i);
    ASSERT_TRUE(index.contains(key)) << key;
    // Compared with the bytes on disk, so a file from one entry with an index record from the
    // other would fail here.
    EXPECT_EQ(index[key]["h"], sha256Text(onDisk)) << key;
  }
}

// Counts published by the check pass, in the order they came.
class CountRecorder final : public base::ProgressSink {
 public:
  // The empty overrides drop all other reports, so counts holds nothing but the pairs given to
  // setFileCounts.
  void setPhase(std::string) override {}
  void beginTransfer(std::string, std::int64_t, std::int64_t) override {}
  void setFileCounts(std::int64_t done, std::int64_t total) override { counts.emplace_back(done, total); }
  void setFilesDone(std::int64_t) override {}
  void addBytes(std::int64_t) override {}
  void resetProgress() override {}
  void finishProgress() override {}
  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
};

// A client large enough that its files are looked up by several threads: the
// outcome is still the one of a pass in manifest order.
TEST_F(SyncEngine, ALargeClientIsCheckedAsInManifestOrder) {
  constexpr int entries = 4500;  // above the size from which lookups run ahead
  const fs::path objects = mirror->root() / "client" / "o";
  fs::create_directories(objects);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  std::vector<std::string> missing;
  std::size_t kept = 0;
  auto list = [&](const std::string& path, const std::string& content, bool keep = false) {
    const std::string digest = sha256Text(content);
    std::ofstream(objects / digest, std::ios::binary) << content;
    files.push_back({{"p", path}, {"s", content.size()}, {"h", digest}, {"keep", keep}});
  };
  // The remainders pick the special files: 997 gives five missing ones (0, 997, 1994, 2991, 3988),
  // 1001 gives four of the wrong size (0 is already taken), and 1003 gives four kept ones. That
  // makes 9 downloads.
  for (int i = 0; i < entries; ++i) {
    const std::string path = "Data/d" + std::to_string(i / 500) + "/f" + std::to_string(i);
    const std::string content = "content of file " + std::to_string(i);
    if (i % 997 == 0) {
      missing.push_back(path);  // not on disk: downloaded
    } else if (i % 1001 == 0) {
      writeFile(clientFolder(), path, "a size of its own");  // downloaded
      missing.push_back(path);
    } else if (i % 1003 == 0) {
      writeFile(clientFolder(), path, "other content, kept");
      list(path, content, true);
      ++kept;
      // The entry has been listed with its keep flag already; going on would list the path a
      // second time without it.
      continue;
    } else {
      writeFile(clientFolder(), path, content);
    }
    list(path, content);
    // The executable listed twice (the first entry left alone): the last entry's digest counts.
    if (i == 1) {
      list("Main.exe", "client executable 1", true);
      ++kept;
    }
    if (i == 4321) list("Main.exe", "client executable 4321");
  }
  // Matches the second Main.exe entry, so nothing is downloaded for it. The first entry names
  // another digest, but it is marked keep and the file exists, so it is left alone.
  writeFile(clientFolder(), "Main.exe", "client executable 4321");
  std::ofstream(mirror->root() / "client" / "manifest-windows.json", std::ios::binary)
      << nlohmann::ordered_json{{"version", 1}, {"files", files}}.dump();

  CountRecorder counts;
  SyncOutcome outcome = syncClient(client(), counts, root.path().string(), [](std::string_view) {});
  ASSERT_TRUE(outcome.status) << outcome.status.error().message;
  EXPECT_EQ(outcome.count, static_cast<std::int64_t>(missing.size()));
  for (const auto& path : missing) EXPECT_EQ(readFile(clientFolder() / path).substr(0, 16), "content of file ") << path;
  EXPECT_EQ(readFile(clientFolder() / "Data/d2/f1003"), "other content, kept");
  EXPECT_EQ(readFile(root.path() / "approved.sha256"), sha256Text("client executable 4321"));
  const std::size_t total = files.size();
  // One report for every hundred entries begun, the first at 0. With 4500 files and two entries
  // for Main.exe the total is 4502, so there are (4502 + 99) / 100 = 46 reports, the last being
  // 4500 of 4502.
  ASSERT_EQ(counts.counts.size(), (total + 99) / 100);
  for (std::size_t k = 0; k < counts.counts.size(); ++k) {
    EXPECT_EQ(counts.counts[k], std::make_pair(static_cast<std::int64_t>(k * 100), static_cast<std::int64_t>(total)));
  }
  // Every file that was hashed is in the index now: the next pass downloads nothing.
  const auto index = nlohmann::json::parse(indexText());
  // 4502 entries less 5 kept, the four files and the first Main.exe entry, leave 4497. Main.exe
  // still has a record, from its second entry.
  EXPECT_EQ(index.size(), total - kept);  // kept files are never proven
  outcome = syncClient(client(), counts, root.path().string(), [](std::string_view) {});
  ASSERT_TRUE(outcome.status) << outcome.status.error().message;
  EXPECT_EQ(outcome.count, 0);
}

}  // namespace
}  // namespace halvek::sync
