// Installing releases from a real HTTPS channel into a release folder: the
// version rule, archive reuse and refetch, the session removed on every way
// out, leftovers of dead installs, and the client run from the session.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/digest.h"
#include "platform/file_lock.h"
#include "release/install.h"
#include "support/host_links.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"
#include "support/publishing.h"
#include "support/release_signing.h"
#include "support/zip_writing.h"

namespace halvek::release {
namespace {

namespace fs = std::filesystem;
using testing::MirrorRule;

// Gives the path as UTF-8 bytes on every platform; path.string() would use the system's narrow
// encoding on Windows.
std::string text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// Each test gets an empty temporary folder but shares the mirror, whose request counts run on
// through the suite. Tests therefore compare a count with the one taken just before the install.
class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mirror = std::make_unique<testing::MirrorProcess>(); }
  static void TearDownTestSuite() { mirror.reset(); }
  void SetUp() override { mirror->setRules({}); }

  InstallConfig config() const {
    return {.channel = {.channel = mirror->url("/channel/"),
                        .key = std::string(testing::testReleaseKey),
                        .transport = testing::testTransport()},
            .gameServer = "127.0.0.9"};
  }
  // Puts the archive on the channel; the record that names it.
  static Release publish(std::int64_t version, const std::string& archive, std::string entry = "Game/Main.exe") {
    // The archive's name on the channel is its own digest, so releases with equal archives share
    // one file. The record itself is not published: install is handed the Release directly.
    Release release{.Version = version, .SHA256 = base::sha256Text(archive), .Entry = std::move(entry), .News = "n"};
    testing::writeFile(mirror->root(), "channel/" + release.SHA256 + ".zip", archive);
    return release;
  }
  static std::size_t archiveRequests(const Release& release) {
    return mirror->requestCount("/channel/" + release.SHA256 + ".zip");
  }
  // With run false the install ends after the record is written; with run true the client is
  // started too, and its failure becomes the outcome.
  Result<void> installNow(const Release& release, bool run = false) {
    return install(config(), text(releaseFolder()), release, run);
  }
  // Nothing here creates this folder. A test that puts files in it first must make it; otherwise
  // install does.
  fs::path releaseFolder() const { return folder_.path() / "cache" / "Halvek"; }
  // Names in the release folder, but the archives.
  std::set<std::string> names() const {
    // The folder must exist, since the iterator throws on a missing one. Archives are left out
    // because they stay for reuse, so what remains is the record and whatever a session left
    // behind.
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(releaseFolder())) {
      std::string name = entry.path().filename().string();
      if (!name.ends_with(".zip")) found.insert(name);
    }
    return found;
  }
  std::string installed() const { return testing::readFile(releaseFolder() / "installed.json"); }

  // Builds the archive anew at each call; tests rely on equal bytes every time, both for the
  // digest and when comparing with the file on disk.
  static std::string client() { return testing::storedZip(testing::clientArchiveMembers("Game")); }

  static inline std::unique_ptr<testing::MirrorProcess> mirror;
  testing::TemporaryFolder folder_;
};

TEST_F(Install, RepairVerifiesUnpacksRecordsAndLeavesOnlyArchiveAndRecord) {
  const Release release = publish(5, client());
  auto first = installNow(release);
  ASSERT_TRUE(first) << first.error().message;
  // The lock, patch, state and client entries of the session are gone by the time install returns.
  EXPECT_EQ(names(), (std::set<std::string>{"installed.json"}));
  EXPECT_EQ(installed(), R"({"Version":5,"SHA256":")" + release.SHA256 + R"(","Entry":"Game/Main.exe","News":"n"})");
  EXPECT_EQ(testing::readFile(releaseFolder() / (release.SHA256 + ".zip")), client());
  const std::size_t requestsBefore = archiveRequests(release);
  ASSERT_TRUE(installNow(release));
  EXPECT_EQ(archiveRequests(release), requestsBefore);  // present and intact: reused
#ifndef _WIN32
  // The folder is 0700 and the record below 0600: nobody but the owner gets in.
  EXPECT_EQ(fs::status(releaseFolder()).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(fs::status(releaseFolder() / "installed.json").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(Install, VersionRule) {
  const Release five = publish(5, client());
  ASSERT_TRUE(installNow(five));
  const std::string other = testing::storedZip({{"Game/Main.exe", "other"}});
  struct Case {
    const char* name;
    Release release;
    bool accepted;
  };
  // The older release has the installed archive's bytes, so that file is already in the folder.
  // The one with another digest is not there, so its unchanged request count shows that the
  // version rule comes before the download.
  const Case cases[] = {
      {"older", publish(4, client()), false},
      {"same version, other digest", publish(5, other), false},
      {"same version, same digest", five, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t requestsBefore = archiveRequests(c.release);
    auto outcome = installNow(c.release);
    EXPECT_EQ(outcome.has_value(), c.accepted);
    EXPECT_EQ(archiveRequests(c.release), requestsBefore);  // refused before, or present already
    if (!outcome) {
      EXPECT_EQ(outcome.error().message, versionRejectedText);
    }
  }
  const Release six = publish(6, client() + "");
  ASSERT_TRUE(installNow(six));
  EXPECT_NE(installed().find(R"("Version":6)"), std::string::npos);

  // The temporary stream closes at the end of the statement, so the text is on disk before install
  // reads it. An unreadable record is not taken for a missing one: even the newer version 7 is
  // refused.
  std::ofstream(releaseFolder() / "installed.json") << "not json";
  auto damaged = installNow(publish(7, client()));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message, versionRejectedText);
}

TEST_F(Install, ADamagedArchiveIsFetchedAgainAndAWrongOneLeavesTheOldInPlace) {
  const Release release = publish(1, client());
  const fs::path archive = releaseFolder() / (release.SHA256 + ".zip");
  fs::create_directories(releaseFolder());
  // The name carries the right digest but the content does not match it, so reuse must depend on
  // hashing the file and not on finding it. Exactly one new request follows.
  std::ofstream(archive) << "damaged";
  const std::size_t requestsBefore = archiveRequests(release);
  ASSERT_TRUE(installNow(release));
  EXPECT_EQ(testing::readFile(archive), client());
  EXPECT_EQ(archiveRequests(release), requestsBefore + 1);

  std::ofstream(archive) << "damaged";
  // The rule overrides the published file, so the refetch brings bytes with another digest.
  mirror->setRule("/channel/" + release.SHA256 + ".zip", MirrorRule{.body = "not the archive"});
  auto wrong = installNow(release);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, checksumMismatchText);
  // The download does not touch the archive's final name until its digest is right; a failed one
  // leaves even a damaged file as it was.
  EXPECT_EQ(testing::readFile(archive), "damaged");
  EXPECT_EQ(names(), (std::set<std::string>{"installed.json"}));

  // The archive on disk is still damaged, which forces another fetch; otherwise the 404 would
  // never be met.
  mirror->setRule("/channel/" + release.SHA256 + ".zip", MirrorRule{.status = 404});
  auto missing = installNow(release);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, updateUnavailableText);
  EXPECT_EQ(names(), (std::set<std::string>{"installed.json"}));
}

// What an install killed during the download leaves: a prefix of the archive
// under a download name, held by nobody.
TEST_F(Install, AKeptDownloadIsContinuedOrGivenUpByTheAnswerAndTheDigestDecides) {
  std::vector<testing::ZipMember> members = testing::clientArchiveMembers("Game");
  std::string bulk(300 << 10, '\0');
  for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>((i * 2654435761u) >> 13);
  members.push_back({"Game/Data/big.map", bulk});
  const std::string archive = testing::storedZip(members);
  const Release release = publish(1, archive);
  const Release other = publish(2, testing::storedZip({{"Game/Main.exe", "2"}}));
  const std::string path = "/channel/" + release.SHA256 + ".zip";
  const std::uint64_t half = archive.size() / 2;
  struct Case {
    const char* name;
    std::string range;      // the mirror's rule for Range
    bool wrongPrefix;       // the kept bytes are not the archive's
    std::size_t requests;   // of the archive; after the first the whole is asked
  };
  const Case cases[] = {
      {"206 from the kept length: appended", "honour", false, 1},
      {"200 to a Range: written from the start", "ignore", false, 1},
      {"416: the whole asked again", "416", false, 2},
      {"a range elsewhere: the whole asked again", "elsewhere", false, 2},
      {"a wrong prefix: the whole asked again", "honour", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder scratch;
    const fs::path folder = scratch.path() / "Halvek";
    fs::create_directories(folder);
    std::string prefix = archive.substr(0, half);
    if (c.wrongPrefix) prefix[half / 2] ^= 0x5a;
    const std::string kept = ".halvek-" + release.SHA256.substr(0, 16) + "-k1";
    const std::string stale = ".halvek-" + other.SHA256.substr(0, 16) + "-k2";
    testing::writeFile(folder, kept, prefix);
    testing::writeFile(folder, stale, "another release's");
    mirror->setRule(path, MirrorRule{.range = c.range});
    const std::size_t before = archiveRequests(release);

    auto first = install(config(), text(folder), release, false);
    const auto requests = mirror->requests(path);
    ASSERT_EQ(requests.size(), before + c.requests);
    EXPECT_EQ(requests[before].header("Range"), "bytes=" + std::to_string(half) + "-");
    if (c.requests > 1) {
      EXPECT_EQ(requests[before + 1].header("Range"), "");
    }
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(testing::readFile(folder / (release.SHA256 + ".zip")), archive);
    // Once the archive is in place no download file is wanted, of any release.
    EXPECT_FALSE(fs::exists(folder / kept));
    EXPECT_FALSE(fs::exists(folder / stale));
  }
}

// Asked for unencoded, a server that gzips the archive all the same: its bytes
// are written as they came, never decoded, so a few KiB on the wire cannot
// become 8 MiB on the disk, and the digest refuses them.
TEST_F(Install, AnArchiveEncodedAllTheSameIsWrittenAsItCameAndRefused) {
  const std::string archive =
      testing::storedZip({{"Game/Main.exe", "x"}, {"Game/Data/zeros", std::string(8 << 20, '\0')}});
  const Release release = publish(1, archive);
  const std::string path = "/channel/" + release.SHA256 + ".zip";
  const std::uint64_t cut = 1000;  // within the encoded body
  mirror->setRule(path, MirrorRule{.gzipUnasked = true, .cutAfter = cut});
  auto broken = installNow(release);
  ASSERT_FALSE(broken);
  EXPECT_EQ(mirror->requests(path).back().header("Accept-Encoding"), "identity");
  std::uint64_t written = 0;
  for (const auto& entry : fs::directory_iterator(releaseFolder())) {
    if (entry.path().filename().string().starts_with(".halvek-")) written += fs::file_size(entry.path());
  }
  EXPECT_GT(written, 0u);
  EXPECT_LE(written, cut);

  mirror->setRule(path, MirrorRule{.gzipUnasked = true});
  auto refused = installNow(release);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, checksumMismatchText);
  EXPECT_EQ(names(), std::set<std::string>{});  // the encoded bytes discarded

  mirror->setRules({});
  ASSERT_TRUE(installNow(release));
  EXPECT_EQ(testing::readFile(releaseFolder() / (release.SHA256 + ".zip")), archive);
}

TEST_F(Install, AFailedUnpackRemovesTheSessionAndRecordsNothing) {
  // The entry differs from the member's name only in case, and the match is exact. Digest and
  // version are fine, so the install fails at the unpacking.
  const Release release = publish(1, client(), "Game/main.exe");  // the archive holds Main.exe
  auto outcome = installNow(release);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Нет исполняемого файла");
  // Not even installed.json is there: the record is written only after a successful unpack. The
  // archive may remain, as names() skips it.
  EXPECT_TRUE(names().empty());
}

TEST_F(Install, LeftoversOfDeadInstallsGoAndThoseOfARunningOneStay) {
  fs::create_directories(releaseFolder());
  auto running = platform::LockFile::create(text(releaseFolder()), "lock-");
  ASSERT_TRUE(running);
  const std::string alive = fs::path(running->path()).filename().string().substr(5);
  for (const std::string& suffix : {std::string("1"), alive}) {
    std::ofstream(releaseFolder() / ("patch-" + suffix)) << "p";
    std::ofstream(releaseFolder() / ("state-" + suffix)) << "s";
    fs::create_directories(releaseFolder() / ("client-" + suffix) / "Game");
    std::ofstream(releaseFolder() / ("client-" + suffix) / "Game" / "Main.exe") << "x";
  }
  std::ofstream(releaseFolder() / "lock-1") << "";
  // What a session leaves whose lock file is gone already: a folder the
  // client still held when its install ended, say.
  fs::create_directories(releaseFolder() / "client-9" / "QarnMain");
  std::ofstream(releaseFolder() / "patch-9") << "p";
  std::ofstream(releaseFolder() / "state-9") << "s";
  fs::create_directories(releaseFolder() / "window");
  ASSERT_TRUE(installNow(publish(1, client())));
  EXPECT_EQ(names(), (std::set<std::string>{"installed.json", "window", "lock-" + alive, "patch-" + alive,
                                            "state-" + alive, "client-" + alive}));
}

// Links named like a download of the archive, to the player's files outside
// the release folder, one holding the archive's first bytes: the install
// neither continues them nor removes what they lead to, nor them.
TEST_F(Install, LinksNamedLikeTheArchivesDownloadLeaveWhatTheyLeadToUnchanged) {
  const std::string archive = client();
  const Release release = publish(1, archive);
  fs::create_directories(releaseFolder());
  const fs::path outside = folder_.path() / "outside";
  fs::create_directories(outside);
  testing::writeFile(outside, "prefix.dat", archive.substr(0, archive.size() / 2));
  testing::writeFile(outside, "other.dat", "the player's");
  const fs::path hard = releaseFolder() / (".halvek-" + release.SHA256 + "-1");
  const fs::path earlier = releaseFolder() / (".halvek-" + release.SHA256.substr(0, 16) + "-2");
  const fs::path symbolic = releaseFolder() / (".halvek-" + release.SHA256 + "-3");
  testing::makeHardLink(outside / "prefix.dat", hard);
  testing::makeHardLink(outside / "prefix.dat", earlier);
  testing::makeHostSymlink(outside / "other.dat", symbolic);
  auto installed = installNow(release);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(testing::readFile(releaseFolder() / (release.SHA256 + ".zip")), archive);
  EXPECT_EQ(testing::readFile(outside / "prefix.dat"), archive.substr(0, archive.size() / 2));
  EXPECT_EQ(testing::readFile(outside / "other.dat"), "the player's");
  for (const fs::path& link : {hard, earlier, symbolic}) {
    std::error_code error;
    EXPECT_TRUE(fs::exists(fs::symlink_status(link, error))) << link;
  }
}

TEST_F(Install, OnceInstalledTheArchivesOfOtherReleasesGoUnlessAnotherInstallIsAtWork) {
  auto archives = [this] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(releaseFolder())) {
      std::string name = entry.path().filename().string();
      if (name.ends_with(".zip")) found.insert(name);
    }
    return found;
  };
  const Release five = publish(5, client());
  ASSERT_TRUE(installNow(five));
  std::ofstream(releaseFolder() / "notes.zip") << "not an archive of ours";
  // A refused install removes nothing.
  ASSERT_FALSE(installNow(publish(4, testing::storedZip({{"Game/Main.exe", "4"}}))));
  EXPECT_EQ(archives(), (std::set<std::string>{five.SHA256 + ".zip", "notes.zip"}));

  const Release six = publish(6, testing::storedZip({{"Game/Main.exe", "6"}}));
  auto installed = installNow(six);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(archives(), (std::set<std::string>{six.SHA256 + ".zip", "notes.zip"}));

  // Another install may be about to unpack the archive it has just fetched.
  auto running = platform::LockFile::create(text(releaseFolder()), "lock-");
  ASSERT_TRUE(running);
  const Release seven = publish(7, testing::storedZip({{"Game/Main.exe", "7"}}));
  ASSERT_TRUE(installNow(seven));
  EXPECT_EQ(archives(), (std::set<std::string>{six.SHA256 + ".zip", seven.SHA256 + ".zip", "notes.zip"}));
}

TEST_F(Install, PlayRunsTheClientFromItsFolderAndRemovesTheSessionAfterIt) {
  const fs::path record = folder_.path() / "client-record.txt";
  auto environment = testing::wineEnvironment();
  std::map<std::string, std::optional<std::string>> changes(environment.begin(), environment.end());
  changes["HALVEK_FAKE_CLIENT_RECORD"] = text(record);
  changes["HALVEK_FAKE_CLIENT_EXIT"] = "1";
  testing::EnvironmentScope scope(changes);

  const Release release = publish(2, client());
  auto outcome = installNow(release, true);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "exit status 1");
  EXPECT_EQ(names(), (std::set<std::string>{"installed.json"}));  // installed, session gone
  const std::string started = testing::readFile(record);
  EXPECT_TRUE(started.starts_with("arg=connect\narg=/u127.0.0.9\narg=/p44406\ncwd=")) << started;
  // The working folder is the folder of the entry inside the session folder.
  EXPECT_TRUE(started.ends_with("\\Game\n")) << started;
  EXPECT_NE(started.find("client-"), std::string::npos) << started;
}

#ifdef _WIN32
// Windows may let go of a process's working folder only after its end is
// reported; a folder held so for a moment after the client ends is removed
// all the same. Here another handle holds it, as a working folder is held
// (sharing reading and writing, not deletion), until its files are gone.
TEST_F(Install, ASessionFolderHeldAMomentAfterTheClientEndsIsRemovedAllTheSame) {
  const fs::path record = folder_.path() / "client-record.txt";
  auto environment = testing::wineEnvironment();
  std::map<std::string, std::optional<std::string>> changes(environment.begin(), environment.end());
  changes["HALVEK_FAKE_CLIENT_RECORD"] = text(record);
  changes["HALVEK_FAKE_CLIENT_SLEEP_MS"] = "500";
  testing::EnvironmentScope scope(changes);

  std::thread holder([&] {
    // A generous outer limit only, so that a fault ends as a failure, not a hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto waitFor = [&](const std::function<bool()>& done) {
      while (!done() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    std::string started;
    waitFor([&] {
      std::error_code missing;
      if (!fs::exists(record, missing)) return false;
      started = testing::readFile(record);
      return started.find("cwd=") != std::string::npos && started.ends_with("\n");
    });
    const auto at = started.find("cwd=");
    if (at == std::string::npos) return;
    const std::string working = started.substr(at + 4, started.size() - at - 5);
    HANDLE held = ::CreateFileW(fs::u8path(working).c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    waitFor([&] { return !fs::exists(fs::u8path(working) / "Main.exe"); });
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
  });
  auto outcome = installNow(publish(2, client()), true);
  holder.join();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(names(), (std::set<std::string>{"installed.json"}));
}
#endif

}  // namespace
}  // namespace halvek::release
