// halvek-publish, run as the publisher runs it: a client folder in, a mirror's
// manifest and content-addressed objects out, or a refusal naming the path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "client/publish.h"
#include "install/launcher_image.h"
#include "support/launcher_process.h"
#include "support/publishing.h"
#include "support/mirror_layout.h"
#include "base/digest.h"
#include "selfupdate/update_feed.h"

namespace halvek::publish {
namespace {

namespace fs = std::filesystem;
using halvek::install::imageVersionText;
using halvek::install::requireLauncherMarks;
using halvek::testing::LauncherRun;
using halvek::testing::readFile;

std::string toolPath() { return halvek::testing::publishToolPath(); }

// Paths travel between the tests, the command line and the manifest as UTF-8 bytes in a
// std::string. u8string() yields UTF-8 on each platform, while string() on Windows would convert
// through the active code page and could lose a name such as "Данные/файл.txt".
std::string text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// The inverse of text(). Handing the path a std::u8string marks the bytes as UTF-8; built from a
// plain std::string, Windows would decode them in its narrow code page and create a file under
// another name.
fs::path fromText(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Lists the direct children only, folders included, so "o" shows up among the names of a mirror.
// directory_iterator throws when the folder is missing, so a test that calls this on a mirror
// never written fails there.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(text(entry.path().filename()));
  return names;
}

// Fixture for the "client" verb. put() writes a file to disk and records its content, run() starts
// the real tool on the client and mirror folders, and manifest() and namesIn() read back what it
// left. Expected sizes and digests are computed from contents_, so a test compares the mirror with
// what was put in, not with the tool's own report.
class Publish : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing tool gives one clear
  // message. Only the client folder is made here: out_ stays absent, which lets a test prove that
  // a refused run or a dry run created nothing.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(toolPath())) << toolPath() << " is not built";
    fs::create_directory(client_);
  }

  // A file of the client, by its manifest path.
  void put(const std::string& path, const std::string& content) {
    // The path is UTF-8 with forward slashes, as the manifest writes it. Missing parent folders
    // are made first, because ofstream creates no folders and would fail without an exception.
    auto disk = client_ / fromText(path);
    fs::create_directories(disk.parent_path());
    // Binary mode stops Windows from turning "\n" into two bytes, which would change size and
    // digest. The stream is a temporary, so it is flushed and closed at the end of this statement,
    // before a later run() can read the file. An existing file is truncated, which is how a test
    // makes a second build.
    std::ofstream(disk, std::ios::binary) << content;
    contents_[path] = content;
  }

  // Puts the verb in front and the two folders at the end, so a test passes just its options:
  // {"--version", "7"} becomes client --version 7 CLIENT OUT. The vector is taken by value because
  // it is extended here.
  LauncherRun run(std::vector<std::string> options) {
    options.insert(options.begin(), "client");
    options.push_back(text(client_));
    options.push_back(text(out_));
    return halvek::testing::runLauncher(toolPath(), options);
  }

  // An empty client folder and no mirror, for one more case of a table.
  void startAgain() {
    // remove_all on a path that does not exist is no error, so this also works after a refused
    // case that left no mirror. contents_ has to be cleared along with the folder, or the next
    // case would expect files of the last one.
    fs::remove_all(client_);
    fs::remove_all(out_);
    fs::create_directory(client_);
    contents_.clear();
  }

  // ordered_json keeps the keys in the order of the file, while the plain json type would sort
  // them and hide a change of order. A missing or broken manifest makes parse throw, so call this
  // after checking the exit status.
  nlohmann::ordered_json manifest(std::string_view name = halvek::testing::mirror::manifestName) {
    return nlohmann::ordered_json::parse(readFile(out_ / name));
  }

  // Must stay the first of these members: client_ and out_ are initialised from its path, and
  // members are initialised in the order of their declaration.
  halvek::testing::TemporaryFolder folder_;
  fs::path client_ = folder_.path() / "client";
  fs::path out_ = folder_.path() / "mirror";
  // Manifest path to content, as last put. Removing a file from disk directly does not update it.
  // The map's order is byte order, as std::string compares bytes as unsigned values, and the
  // listing test relies on that for the expected order of the manifest.
  std::map<std::string, std::string> contents_;
};

TEST_F(Publish, ListsEveryFileAndStoresEachContentOnce) {
  // Seven files with six different contents: this one and copy.bmd hold the same bytes, and the
  // empty file counts as a content of its own. The space and the Cyrillic names check that
  // arguments and manifest carry such paths unchanged.
  put("Main.exe", "MZ main");
  put("Data/Local/Eng/Text.bmd", "text");
  put("Data/Local/Eng/copy.bmd", "MZ main");
  put("fonts/Two Words.ttf", "font");
  put("empty.dat", "");
  put("tools/helper.exe", "helper");
  put("Данные/файл.txt", "кириллица");

  auto result = run({"--version", "7", "--manifest-name", "test-manifest.json",
                     "--keep", "Data/Local/*", "--keep", "empty.???",
                     "--exec", "*.exe", "--exec", "Данные/????.txt"});
  // ASSERT rather than EXPECT, since the lines below read a manifest that a failed run may not
  // have written. Streaming standard error shows the tool's own reason on failure.
  ASSERT_EQ(result.status, 0u) << result.standardError;

  auto published = manifest("test-manifest.json");
  std::vector<std::string> topKeys;
  for (const auto& [key, value] : published.items()) topKeys.push_back(key);
  EXPECT_EQ(topKeys, (std::vector<std::string>{"version", "files"}));
  EXPECT_EQ(published["version"], 7);

  const std::set<std::string> keep{"Data/Local/Eng/Text.bmd", "Data/Local/Eng/copy.bmd", "empty.dat"};
  const std::set<std::string> exec{"Main.exe", "tools/helper.exe", "Данные/файл.txt"};
  std::vector<std::string> paths;
  for (const auto& entry : published["files"]) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    // All five keys are expected in this order for each file, so "keep" and "x" are written even
    // when they are false.
    EXPECT_EQ(keys, (std::vector<std::string>{"p", "s", "h", "keep", "x"}));
    std::string path = entry["p"];
    paths.push_back(path);
    // This has to stop the test before the lookup below, because operator[] on a map would insert
    // an empty content for an unknown path and the later loops over contents_ would then count it.
    ASSERT_TRUE(contents_.contains(path)) << path;
    const std::string& content = contents_[path];
    EXPECT_EQ(entry["s"], content.size()) << path;
    EXPECT_EQ(entry["h"], base::sha256Text(content)) << path;
    EXPECT_EQ(entry["keep"], keep.contains(path)) << path;
    EXPECT_EQ(entry["x"], exec.contains(path)) << path;
  }
  // Every file once, in byte order of the paths.
  std::vector<std::string> expected;
  // Byte order puts capitals before small letters and ASCII before Cyrillic:
  // Data/Local/Eng/Text.bmd, Data/Local/Eng/copy.bmd, Main.exe, empty.dat, then fonts and tools,
  // with Данные/файл.txt last.
  for (const auto& [path, content] : contents_) expected.push_back(path);
  EXPECT_EQ(paths, expected);

  std::set<std::string> digests;
  for (const auto& [path, content] : contents_) digests.insert(base::sha256Text(content));
  // Checks the test's own data: seven files must give six digests, or the comparison with the "o"
  // folder would no longer prove that a shared content is stored once.
  EXPECT_EQ(digests.size(), 6u);
  EXPECT_EQ(namesIn(out_ / "o"), digests) << "one object per content, no temporary file left";
  for (const auto& [path, content] : contents_) {
    EXPECT_EQ(readFile(out_ / halvek::testing::mirror::objectName(base::sha256Text(content))), content) << path;
  }
  EXPECT_EQ(namesIn(out_), (std::set<std::string>{"o", "test-manifest.json"}));
#ifndef _WIN32
  // The web server of a mirror reads them as another user.
  constexpr auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read;
  // Exactly 0644, with the mask also covering the set-id and sticky bits. A file readable by its
  // owner alone would fail here.
  EXPECT_EQ(fs::status(out_ / "test-manifest.json").permissions() & fs::perms::mask, readable);
  EXPECT_EQ(fs::status(out_ / "o" / *digests.begin()).permissions() & fs::perms::mask, readable);
#endif
}

TEST_F(Publish, RepublishingAddsNewContentAndKeepsTheOld) {
  put("Main.exe", "first build");
  // No options at all, so the tool chooses the version and the manifest takes its default name.
  auto first = run({});
  ASSERT_EQ(first.status, 0u) << first.standardError;
  auto firstManifest = manifest();
  EXPECT_TRUE(firstManifest["version"].is_number_integer());
  EXPECT_EQ(firstManifest["files"].size(), 1u);

  put("Main.exe", "second build");
  // The bytes of the first build come back under another path. The second manifest therefore names
  // one digest the mirror already holds and one new one, and the "o" folder must end with two
  // objects, not three.
  put("Data/World1/map.att", "first build");
  // Even within the same second, the default version goes up.
  auto second = run({});
  ASSERT_EQ(second.status, 0u) << second.standardError;
  EXPECT_GT(manifest()["version"].get<std::int64_t>(), firstManifest["version"].get<std::int64_t>());

  // auto copies the array out of the temporary that manifest() returns. A reference here would
  // point into an object destroyed at the end of the line.
  auto files = manifest()["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["p"], "Data/World1/map.att");
  EXPECT_EQ(files[0]["h"], base::sha256Text("first build"));
  EXPECT_EQ(files[1]["p"], "Main.exe");
  EXPECT_EQ(files[1]["h"], base::sha256Text("second build"));
  // A launcher still syncing from the first manifest finds its objects.
  EXPECT_EQ(namesIn(out_ / "o"),
            (std::set<std::string>{base::sha256Text("first build"), base::sha256Text("second build")}));
  // "replaced" appears with the second publication. A first one has no older manifest to put
  // aside, which is why the listing test finds just "o" and the manifest.
  EXPECT_EQ(namesIn(out_),
            (std::set<std::string>{"o", "replaced", std::string(halvek::testing::mirror::manifestName)}));
  // The manifest replaced, kept by date and version for prune.
  const auto kept = namesIn(out_ / "replaced");
  ASSERT_EQ(kept.size(), 1u);
  const std::string name = *kept.begin();
  // The stored name is a time ending in "Z", then the version of the manifest that was replaced,
  // then the manifest's name, joined by dots. Only the end is compared, because the time depends
  // on when the test runs.
  EXPECT_TRUE(name.ends_with("Z." + std::to_string(firstManifest["version"].get<std::int64_t>()) + "." +
                             std::string(halvek::testing::mirror::manifestName)))
      << name;
  EXPECT_EQ(nlohmann::ordered_json::parse(readFile(out_ / "replaced" / name)), firstManifest);
}

TEST_F(Publish, AnObjectAlreadyThereIsKeptOnlyWhenItsContentIsRight) {
  // One file for each state an object can be in on a second run: right, gone, of the wrong length,
  // and of the right length with wrong bytes.
  put("kept.bin", "kept content");
  put("missing.bin", "missing content");
  put("short.bin", "short content");
  put("damaged.bin", "damaged content");
  ASSERT_EQ(run({"--version", "1"}).status, 0u);
  auto objectOf = [&](const std::string& content) { return out_ / "o" / base::sha256Text(content); };
  fs::remove(objectOf("missing content"));
  std::ofstream(objectOf("short content"), std::ios::binary | std::ios::trunc) << "short";
  // The replacement has the same 15 bytes of length as "damaged content", so a comparison of sizes
  // would take it for good. The digest of the content has to be looked at to find it.
  std::ofstream(objectOf("damaged content"), std::ios::binary | std::ios::trunc) << "DAMAGED content";

  // The client is unchanged, so all the work reported here is repair of the mirror. The version
  // still has to rise, as 1 is already the current one.
  auto again = run({"--version", "2"});
  ASSERT_EQ(again.status, 0u) << again.standardError;
  // The missing, short and damaged objects are written again in full: 15 + 13 + 15 = 43 bytes. The
  // right one, "kept content", is the 12 bytes reused.
  EXPECT_NE(again.standardOutput.find("4 objects (1 new, 2 repaired, 1 kept): 43 bytes written, 12 bytes reused"),
            std::string::npos)
      << again.standardOutput;
  for (const auto& [path, content] : contents_) EXPECT_EQ(readFile(objectOf(content)), content) << path;
  EXPECT_EQ(namesIn(out_ / "o").size(), 4u) << "no temporary file left";
}

TEST_F(Publish, VersionsOnlyGoUpUnlessForced) {
  put("Main.exe", "build");
  ASSERT_EQ(run({"--version", "7"}).status, 0u);
  // The raw text, not the parsed manifest, so that a refused run is shown to leave the file byte
  // for byte as it was.
  const std::string published = readFile(out_ / halvek::testing::mirror::manifestName);
  struct Case {
    std::vector<std::string> options;
    unsigned status;
    std::string shown;  // standard error
  };
  // The order matters: the forced case comes last, because it replaces the manifest of version 7
  // that the refusals before it are measured against. The dry run is refused with the same status
  // as a real run.
  const std::vector<Case> cases{
      {{"--version", "6"}, 1, "version 6 is not above version 7 of the current manifest"},
      {{"--version", "7"}, 1, "version 7 is not above version 7 of the current manifest"},
      {{"--version", "6", "--dry-run"}, 1, "--force publishes it all the same"},
      {{"--version", "6", "--force"}, 0, "--force: version 6 is not above version 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1] + (c.options.size() > 2 ? " " + c.options[2] : ""));
    auto result = run(c.options);
    EXPECT_EQ(result.status, c.status) << result.standardError;
    EXPECT_NE(result.standardError.find(c.shown), std::string::npos) << result.standardError;
    // A forced run succeeds and changes the manifest, so the comparison with the old text holds
    // for refusals alone.
    if (c.status != 0) {
      EXPECT_EQ(readFile(out_ / halvek::testing::mirror::manifestName), published);
    }
  }
  EXPECT_EQ(manifest()["version"], 6);
  // After the forced step down to 6, a plain 8 is an ordinary rise again. Empty standard error
  // shows that the note about --force is printed only when there is something to override.
  auto higher = run({"--version", "8"});
  EXPECT_EQ(higher.status, 0u) << higher.standardError;
  EXPECT_EQ(higher.standardError, "");
}

TEST_F(Publish, ADryRunShowsTheCostAndWritesNothing) {
  put("Main.exe", "first build");
  put("Data/same.bmd", "same");
  put("Data/gone.bmd", "gone");
  // A mirror not made yet stays unmade.
  auto fresh = run({"--dry-run"});
  ASSERT_EQ(fresh.status, 0u) << fresh.standardError;
  EXPECT_NE(fresh.standardOutput.find("would write 3 of 3 objects"), std::string::npos) << fresh.standardOutput;
  // The dry run reported three objects to write without even creating the folder that would hold
  // them.
  EXPECT_FALSE(fs::exists(out_));

  ASSERT_EQ(run({"--version", "1"}).status, 0u);
  // One change of each kind: Main.exe gets new content, new.bmd is added, gone.bmd is removed, and
  // same.bmd stays as it is to supply the object that is kept.
  put("Main.exe", "second build!");
  put("Data/new.bmd", "new");
  fs::remove(client_ / "Data" / "gone.bmd");
  const std::string before = readFile(out_ / halvek::testing::mirror::manifestName);
  const auto objectsBefore = namesIn(out_ / "o");

  auto dry = run({"--dry-run", "--version", "2"});
  ASSERT_EQ(dry.status, 0u) << dry.standardError;
  const std::string& out = dry.standardOutput;
  // "second build!" is 13 bytes and "new" is 3, which makes the 16 bytes. The object of gone.bmd
  // is not counted, since the new manifest would not name it, so the total is three.
  EXPECT_NE(out.find("would write 2 of 3 objects (2 new, 0 repaired, 1 kept): 16 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("version 1 -> 2, 3 files"), std::string::npos) << out;
  EXPECT_NE(out.find("free where the objects go: "), std::string::npos) << out;
  EXPECT_NE(out.find(", enough\n"), std::string::npos) << out;
  // The listing compares the two manifests by path: "+" is added, "~" has other content and "-" is
  // gone. The removed file is shown with its old size of 4 bytes, which can only come from the
  // current manifest.
  EXPECT_NE(out.find("  + Data/new.bmd (3 bytes)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  ~ Main.exe (13 bytes)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  - Data/gone.bmd (4 bytes)\n"), std::string::npos) << out;
  EXPECT_EQ(readFile(out_ / halvek::testing::mirror::manifestName), before);
  EXPECT_EQ(namesIn(out_ / "o"), objectsBefore);
  // No "replaced" folder either: putting the old manifest aside is also a write, and a dry run
  // must not do it.
  EXPECT_EQ(namesIn(out_), (std::set<std::string>{"o", std::string(halvek::testing::mirror::manifestName)}));
}

TEST_F(Publish, ALongRunReportsItsProgressAndAShortOneSaysNothing) {
  // This test calls publish() in its own process, not through run(), because it has to supply the
  // clock and catch the progress text. Three MiB give the run enough data to report on while it
  // hashes and writes.
  put("Main.exe", std::string(3 << 20, 'm'));
  put("Data/a.bmd", "a");
  // The clock's state. The lambda below holds a reference to it and moves it forward at each call,
  // so reported time depends on how often the code looks, not on the speed of the machine.
  auto at = std::chrono::steady_clock::time_point();
  std::string shown;
  PublishOptions options{.clientFolder = text(client_), .outFolder = text(out_),
                         .manifestName = std::string(halvek::testing::mirror::manifestName), .version = 1,
                         .flags = {}, .force = false, .dryRun = false, .now = 1'800'000'000,
                         .progress = {.write = [&](std::string_view t) { shown += t; },
                                      // Each look at the clock is a second later: a long run without the wait.
                                      .clock = [&] { return at += std::chrono::seconds(1); },
                                      .terminal = true}};
  auto summary = publish(options);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_NE(shown.find("\rhashing: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\rwriting objects: "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" MB/s"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("\n")) << "the line is ended for what follows";
  // Both contents are new to the mirror: 3 MiB is 3,145,728 bytes, and "a" adds one.
  EXPECT_EQ(summary->bytesWritten, (3u << 20) + 1);

  // Plain lines where the output is no terminal; nothing within two seconds.
  shown.clear();
  // The same options are used again with the next version, because a version that does not rise
  // would be refused. The callbacks captured shown by reference, so clearing the string is enough
  // to start a new recording.
  options.progress.terminal = false;
  options.version = 2;
  ASSERT_TRUE(publish(options));
  EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
  EXPECT_NE(shown.find("hashing: "), std::string::npos) << shown;
  shown.clear();
  // This clock stands still: it returns the last time without advancing it. The run seems to take
  // no time at all, and so must report nothing.
  options.progress.clock = [&] { return at; };
  options.version = 3;
  ASSERT_TRUE(publish(options));
  EXPECT_EQ(shown, "");
}

TEST_F(Publish, RefusesAPathTheLauncherWouldRefuse) {
  // Both paths are 221 characters long, one as a single name and one with a folder in front
  // ("Data/" is 5, plus 216), so the length of the whole path is what counts. Each single name
  // stays under the 255 bytes common file systems allow, so the test can create it.
  std::vector<std::string> badPaths{
      std::string(221, 'n'),
      "Data/" + std::string(216, 'n'),
  };
#ifndef _WIN32
  // Names Windows cannot even create, but a publisher's Linux folder can hold.
  badPaths.insert(badPaths.end(), {"con", "Data/AUX", "lpt1", "a.", "Data/trailing ", "Data/back\\slash",
                                   "drive:c"});
#endif
  for (const auto& bad : badPaths) {
    SCOPED_TRACE(bad);
    fs::remove_all(client_);
    fs::remove_all(out_);
    fs::create_directory(client_);
    // A good file beside the bad one shows that a single bad path refuses the whole publication,
    // and that the cause is not an empty client.
    put("Main.exe", "fine");
    put(bad, "bad");

    auto result = run({});
    EXPECT_EQ(result.status, 1u);
    EXPECT_NE(result.standardError.find("\"" + bad + "\""), std::string::npos) << result.standardError;
    EXPECT_FALSE(fs::exists(out_)) << "nothing is published";
  }
}

#ifndef _WIN32
// What the refusal prints holds no control character but its line ends.
bool printable(const std::string& text) {
  // The newline is let through because the refusal itself consists of lines. A newline inside a
  // file name is caught by the comparison with the escaped text instead.
  return std::ranges::none_of(text, [](char c) {
    // char may be signed, and then the bytes of UTF-8 text from 0x80 up would be negative, thus
    // below 0x20, and each Cyrillic letter would count as a control character.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n') || byte == 0x7F;
  });
}

// The launcher's rule lets these through, but Windows cannot create them, and a
// control character would reach the player's terminal when the launcher reports
// the path. Only a Linux folder can hold them.
TEST_F(Publish, RefusesANameWindowsCannotCreate) {
  struct Case {
    std::string path;
    std::string shown;  // as the refusal names it
  };
  const std::vector<Case> cases{
      {"Data/a<b.bin", "Data/a<b.bin"},
      {"a>b", "a>b"},
      {"say \"hi\".txt", "say \"hi\".txt"},
      {"Data/pipe|d/x.bin", "Data/pipe|d/x.bin"},
      {"what?.txt", "what?.txt"},
      {"Data/*", "Data/*"},
      {"bell\x01.bin", "bell\\x01.bin"},
      {"Data/tab\there/x.bin", "Data/tab\\x09here/x.bin"},
      {"two\nlines", "two\\x0Alines"},
      {"\x1b[2Jclear.txt", "\\x1B[2Jclear.txt"},
      {"unit\x1fsep", "unit\\x1Fsep"},
      {"delete\x7f.bin", "delete\\x7F.bin"},
      {"csi\xc2\x9b" "2J.txt", "csi\\u009B2J.txt"},
  };
  for (const auto& [bad, shown] : cases) {
    SCOPED_TRACE(shown);
    startAgain();
    put("Main.exe", "fine");
    put(bad, "bad");

    auto result = run({});
    EXPECT_EQ(result.status, 1u);
    // The quotes around the text make this an exact match of the whole path: a name printed raw,
    // or escaped in part, is not found.
    EXPECT_NE(result.standardError.find("\"" + shown + "\""), std::string::npos) << result.standardError;
    EXPECT_TRUE(printable(result.standardError)) << result.standardError;
    EXPECT_FALSE(fs::exists(out_)) << "nothing is published";
  }
}

// Windows keeps one file for both, so its clients never match the manifest. Its
// file system makes the two one file, so only a Linux folder can hold them.
TEST_F(Publish, RefusesPathsThatDifferOnlyInLetterCase) {
  // Besides two files with the same folded path, the table has a file whose name equals a folder
  // of the other path, in either order and also one level down. A check on complete file paths
  // alone would miss "DATA" beside "Data/x.bin".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Data/a.bin", "data/A.bin"},
      {"Данные/Файл.txt", "данные/фАЙЛ.txt"},
      {"\u212Aey.txt", "key.txt"},     // KELVIN SIGN folds to k
      {"Long\u017F.txt", "LongS.txt"},  // LONG S folds to s, though it is lower case already
      {"DATA", "Data/x.bin"},          // a file and a folder
      {"Data/x.bin", "data"},
      {"Data/Maps/a.att", "Data/maps"},
  };
  for (const auto& [one, other] : cases) {
    SCOPED_TRACE(one + " / " + other);
    startAgain();
    put("Main.exe", "fine");
    put(one, "one");
    put(other, "other");

    auto result = run({});
    EXPECT_EQ(result.status, 1u);
    // Both spellings must be named, since the operator has to choose which of the two to rename.
    EXPECT_NE(result.standardError.find("\"" + one + "\""), std::string::npos) << result.standardError;
    EXPECT_NE(result.standardError.find("\"" + other + "\""), std::string::npos) << result.standardError;
    EXPECT_FALSE(fs::exists(out_)) << "nothing is published";
  }
}
#endif

// The counterpart of the letter-case refusal: a rule that is too strict would refuse clients
// Windows can hold. "ß" becomes "ss" only under a folding that changes the length, and "file1" and
// "FILE2" differ in a digit.
TEST_F(Publish, PublishesNamesThatOnlyLookAlike) {
  std::vector<std::pair<std::string, std::string>> cases{
      {"straße.txt", "STRASSE.txt"},  // equal only under full folding, which Windows does not do
      {"file1.bin", "FILE2.BIN"},
  };
#ifndef _WIN32
  // Folders that differ in case are one folder on Windows and hold both files.
  cases.emplace_back("Data/a.bin", "data/b.bin");
#endif
  for (const auto& [one, other] : cases) {
    SCOPED_TRACE(one + " / " + other);
    startAgain();
    put(one, "one");
    put(other, "other");

    auto result = run({});
    ASSERT_EQ(result.status, 0u) << result.standardError;
    std::set<std::string> paths;
    // Kept in a variable on purpose. Looping over manifest()["files"] directly would leave the
    // loop with a reference into a temporary that, before C++23, is destroyed ahead of the first
    // step.
    auto published = manifest();
    for (const auto& entry : published["files"]) paths.insert(entry["p"].get<std::string>());
    EXPECT_EQ(paths, (std::set<std::string>{one, other}));
  }
}

TEST_F(Publish, RefusesWhatItCannotPublish) {
  // No files at all: the launcher refuses an empty manifest.
  auto empty = run({});
  EXPECT_EQ(empty.status, 1u);
  EXPECT_NE(empty.standardError.find(text(client_)), std::string::npos) << empty.standardError;

#ifndef _WIN32
  // From here on the folder is not empty, so the refusals that follow are due to the link and the
  // pipe and not to the rule above.
  put("Main.exe", "fine");
  // A link says that it is one, and where it leads, so the operator can put the file there.
  fs::create_symlink("Main.exe", client_ / "link.exe");
  auto link = run({});
  EXPECT_EQ(link.status, 1u);
  EXPECT_NE(link.standardError.find("\"link.exe\" is a symbolic link (to \"Main.exe\")"), std::string::npos)
      << link.standardError;
  EXPECT_NE(link.standardError.find("put a copy of the file it leads to in its place"), std::string::npos)
      << link.standardError;
  // The link has to go before the pipe is made, or the next run could stop at the link again and
  // never show what it says of a pipe.
  fs::remove(client_ / "link.exe");
  // Opening a named pipe for reading normally blocks until something opens it for writing, and
  // nothing does here. The run can end only if the kind of file is checked before its content is
  // read.
  ASSERT_EQ(::mkfifo((client_ / "pipe").c_str(), 0600), 0);
  auto pipe = run({});
  EXPECT_EQ(pipe.status, 1u);
  EXPECT_NE(pipe.standardError.find("\"pipe\" is a special file"), std::string::npos) << pipe.standardError;
  fs::remove(client_ / "pipe");
#endif

  fs::remove_all(client_);
  auto missing = run({});
  EXPECT_EQ(missing.status, 1u);
  EXPECT_NE(missing.standardError.find(text(client_)), std::string::npos) << missing.standardError;
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(Publish, WrongArgumentsAreUsageErrors) {
  put("Main.exe", "fine");
  struct Case {
    std::vector<std::string> options;
    std::string shown;
  };
  // The status tells the two failures apart: 2 with the usage text for wrong arguments, 1 for a
  // client that is refused. run() appends both folders, so "extra-folder" takes the place of
  // CLIENT_DIR, client_ that of OUT_DIR, and out_ is the one too many.
  const std::vector<Case> cases{
      {{"--version", "seven"}, "--version \"seven\" is not a decimal integer"},
      {{"--manifest-name", "sub/manifest.json"}, "is not a plain file name"},
      {{"--colour"}, "unknown option --colour"},
      {{"extra-folder"}, "one argument too many: \"" + text(out_) + "\" (it takes CLIENT_DIR and OUT_DIR)"},
  };
  for (const auto& [options, shown] : cases) {
    SCOPED_TRACE(options.front());
    auto result = run(options);
    EXPECT_EQ(result.status, 2u);
    EXPECT_NE(result.standardError.find(shown), std::string::npos) << result.standardError;
    EXPECT_NE(result.standardError.find("usage: halvek-publish"), std::string::npos) << result.standardError;
  }
  // Calls the tool directly because run() would supply both folders. The second call ends with
  // --keep, an option that takes a pattern, and gives none.
  auto one = halvek::testing::runLauncher(toolPath(), {"client", text(client_)});
  EXPECT_EQ(one.status, 2u);
  EXPECT_NE(one.standardError.find("OUT_DIR is missing"), std::string::npos) << one.standardError;
  auto alone = halvek::testing::runLauncher(toolPath(), {"client", "--keep"});
  EXPECT_EQ(alone.status, 2u);
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(Publish, WithoutAVerbTheArgumentsAreThoseOfClientUnlessTheyBeginWithAVerb) {
  put("Main.exe", "fine");
  auto plain = halvek::testing::runLauncher(toolPath(), {"--version", "3", text(client_), text(out_)});
  ASSERT_EQ(plain.status, 0u) << plain.standardError;
  EXPECT_EQ(manifest()["version"], 3);
  // Clears the mirror just published, so that the check below can show the refused call wrote
  // nothing.
  fs::remove_all(out_);

  // A first argument that names a verb is that verb, here with an option only "client" has.
  auto verb = halvek::testing::runLauncher(toolPath(), {"launcher", "--keep", "*", text(client_), text(out_)});
  EXPECT_EQ(verb.status, 2u);
  EXPECT_NE(verb.standardError.find("usage: halvek-publish launcher"), std::string::npos) << verb.standardError;
  EXPECT_FALSE(fs::exists(out_));

  auto none = halvek::testing::runLauncher(toolPath(), {});
  EXPECT_EQ(none.status, 2u);
  EXPECT_NE(none.standardError.find("usage: halvek-publish VERB"), std::string::npos) << none.standardError;
}

// Needs no client or mirror, so it uses no fixture. The text searched for is what an operator or a
// script relies on: usage that starts with the verb, the exit statuses, and an example that uses
// the same verb.
TEST(PublishHelp, EveryVerbStatesItsExitStatusesAndAnExample) {
  std::vector<std::string> verbs{"client", "launcher", "check", "diff", "prune"};
#ifndef _WIN32
  verbs.insert(verbs.end(), {"keygen", "release"});
#endif
  for (const auto& verb : verbs) {
    SCOPED_TRACE(verb);
    auto help = halvek::testing::runLauncher(toolPath(), {verb, "--help"});
    EXPECT_EQ(help.status, 0u);
    EXPECT_TRUE(help.standardOutput.starts_with("usage: halvek-publish " + verb + " ")) << help.standardOutput;
    EXPECT_NE(help.standardOutput.find("\nExit status: 0 "), std::string::npos) << help.standardOutput;
    EXPECT_NE(help.standardOutput.find("\nExample: halvek-publish " + verb + " "), std::string::npos)
        << help.standardOutput;
  }
}

#ifdef _WIN32
// On Windows both verbs must be recognised but declined as a usage error, and the path given must
// not be created.
TEST_F(Publish, ReleasesAreMadeByTheNativeBuild) {
  for (const std::string verb : {"keygen", "release"}) {
    auto result = halvek::testing::runLauncher(toolPath(), {verb, text(folder_.path() / "key")});
    EXPECT_EQ(result.status, 2u);
    EXPECT_NE(result.standardError.find("\"" + verb + "\" is not in this build"), std::string::npos)
        << result.standardError;
    EXPECT_FALSE(fs::exists(folder_.path() / "key"));
  }
}
#endif

// A launcher build beside a mirror's client folder, as the launchers' update feed reads it.
class PublishLauncher : public ::testing::Test {
 protected:
  // Same shape as the client's run(), with the executable in place of the client folder: launcher,
  // the options, the executable, then the root of the mirror. The tool makes the "updates" folder
  // below that root itself.
  LauncherRun run(const std::vector<std::string>& options, const fs::path& executable) {
    std::vector<std::string> arguments{"launcher"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(text(executable));
    arguments.push_back(text(root_));
    return halvek::testing::runLauncher(toolPath(), arguments);
  }

  // Declared in the order in which they depend on each other: root_ is built from folder_, and
  // updates_ from root_.
  halvek::testing::TemporaryFolder folder_;
  fs::path root_ = folder_.path() / "mirror";
  fs::path updates_ = root_ / "updates";
};

// Picks the fixture program whose version resource holds this number, so tests can have an option
// agree or disagree with the image.
fs::path versioned(std::int64_t version) {
  return halvek::testing::fixturePath("versioned-" + std::to_string(version) + ".exe");
}

TEST_F(PublishLauncher, WritesTheBuildAndTheRecordThatNamesIt) {
  const fs::path build = versioned(20261220);
  auto result = run({"--version", "20261220"}, build);
  ASSERT_EQ(result.status, 0u) << result.standardError;
  EXPECT_EQ(namesIn(updates_), (std::set<std::string>{"Halvek.exe", "ready.json"}));
  const std::string bytes = readFile(build);
  EXPECT_EQ(readFile(updates_ / "Halvek.exe"), bytes);

  const std::string record = readFile(updates_ / "ready.json");
  // Compared as exact text, so the order of the keys and the absence of spaces are part of the
  // format. Parsing it below then shows that the launcher's own reader accepts it.
  EXPECT_EQ(record, R"({"version":20261220,"sha256":")" + base::sha256Text(bytes) + R"("})");
  auto info = selfupdate::parseReady(record);
  ASSERT_TRUE(info) << info.error().message;
  // The same digest is passed in both calls, so the version alone decides: one below the record
  // asks for the update, the version of the record does not.
  EXPECT_TRUE(selfupdate::needUpdate(20261219, *info, info->SHA256));
  EXPECT_FALSE(selfupdate::needUpdate(20261220, *info, info->SHA256));

  // A later build replaces both; its version is read from the image.
  const fs::path next = versioned(20261221);
  auto again = run({}, next);
  ASSERT_EQ(again.status, 0u) << again.standardError;
  EXPECT_EQ(readFile(updates_ / "Halvek.exe"), readFile(next));
  auto nextInfo = selfupdate::parseReady(readFile(updates_ / "ready.json"));
  ASSERT_TRUE(nextInfo);
  EXPECT_EQ(nextInfo->Version, 20261221);
  EXPECT_EQ(nextInfo->SHA256, base::sha256Text(readFile(next)));
  // Still two files: unlike the client's manifest, the old record is overwritten and not put
  // aside, and no temporary file remains.
  EXPECT_EQ(namesIn(updates_), (std::set<std::string>{"Halvek.exe", "ready.json"}));
#ifndef _WIN32
  constexpr auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read;
  EXPECT_EQ(fs::status(updates_ / "Halvek.exe").permissions() & fs::perms::mask, readable);
  EXPECT_EQ(fs::status(updates_ / "ready.json").permissions() & fs::perms::mask, readable);
#endif
}

TEST_F(PublishLauncher, RefusesABuildTheLauncherCouldNotTake) {
  // This variable hides the function text() for the rest of the test, so a path cannot be
  // converted with it below. run() is a member of the fixture and still uses the function.
  const fs::path text = folder_.path() / "notes.exe";
  std::ofstream(text, std::ios::binary) << "not a program";
  const fs::path x86 = halvek::testing::fixturePath("pe32.exe");
  const fs::path large = folder_.path() / "large.exe";
  {
    // The fake client with enough appended to pass 64 MiB: still a PE image.
    std::ofstream out(large, std::ios::binary);
    // The added zero bytes alone are one more than 64 MiB, so the file is over the limit whatever
    // the size of the fixture. The scope closes the stream, so all bytes are on disk before the
    // tool reads them.
    out << readFile(versioned(20261220)) << std::string((64u << 20) + 1, '\0');
  }
  struct Case {
    std::string what;
    std::vector<std::string> options;
    fs::path executable;
    std::string shown;  // part of the refusal
  };
  const std::vector<Case> cases{
      {"version 0", {"--version", "0"}, versioned(20261220), "at least 1"},
      {"version -5", {"--version", "-5"}, versioned(20261220), "at least 1"},
      {"not a program", {"--version", "2"}, text, "not a Windows x64 program"},
      {"a 32-bit program", {"--version", "2"}, x86, "not a Windows x64 program"},
      {"above 64 MiB", {"--version", "2"}, large, "64 MiB"},
      {"missing", {"--version", "2"}, folder_.path() / "missing.exe", "missing.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = run(c.options, c.executable);
    EXPECT_EQ(result.status, 1u);
    EXPECT_NE(result.standardError.find(c.shown), std::string::npos) << result.standardError;
    // Checking the root and not just "updates" shows that the refusal comes before any folder is
    // made.
    EXPECT_FALSE(fs::exists(root_)) << "nothing is published";
  }
}

// The game client (or any program that is not this product's launcher) never
// becomes every player's launcher, whatever the options say.
TEST_F(PublishLauncher, AnImageWithoutTheLauncherMarksIsRefusedEvenForced) {
  const std::vector<std::vector<std::string>> optionSets{
      {}, {"--version", "20990101"}, {"--force", "--version", "20990101"}, {"--force"}};
  for (const auto& options : optionSets) {
    // The sets have 0, 2, 3 and 1 options, so the count is enough to tell which one failed.
    SCOPED_TRACE(options.size());
    auto refused = run(options, halvek::testing::fakeClientPath());
    EXPECT_EQ(refused.status, 1u);
    EXPECT_NE(refused.standardError.find("is not a launcher build: not a Windows GUI program"), std::string::npos)
        << refused.standardError;
    // A refusal over versions offers --force as the way out. This one must not mention it, because
    // forcing would not help.
    EXPECT_EQ(refused.standardError.find("--force"), std::string::npos) << refused.standardError;
    EXPECT_FALSE(fs::exists(root_));
  }
  // The marks themselves, read from the images.
  EXPECT_TRUE(requireLauncherMarks(readFile(versioned(20261220))));
  // The same rule, called directly on the bytes. In the PE format subsystem 3 is a console program
  // and a GUI program has 2, so the message gives the value found.
  auto client = requireLauncherMarks(readFile(halvek::testing::fakeClientPath()));
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().message.find("subsystem is 3"), std::string::npos) << client.error().message;
}

TEST_F(PublishLauncher, TheVersionIsTheImagesAndOnlyGoesUpUnlessForced) {
  ASSERT_EQ(run({}, versioned(20261220)).status, 0u);
  const std::string record = readFile(updates_ / "ready.json");
  struct Case {
    std::vector<std::string> options;
    fs::path executable;
    std::string shown;  // standard error, forced or not
  };
  // Two separate rules: the option must agree with the version in the image, and the version must
  // rise. 20270101 is above the current version and is refused all the same, because the image
  // says 20261221.
  const std::vector<Case> cases{
      {{"--version", "5"}, versioned(20261221), "--version 5 differs from version 20261221 inside "},
      {{"--version", "20270101"}, versioned(20261221), "--version 20270101 differs from version 20261221"},
      {{}, versioned(20261220), "version 20261220 is not above version 20261220 of the current "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    auto refused = run(c.options, c.executable);
    EXPECT_EQ(refused.status, 1u);
    EXPECT_NE(refused.standardError.find(c.shown), std::string::npos) << refused.standardError;
    EXPECT_NE(refused.standardError.find("--force publishes it all the same"), std::string::npos);
    EXPECT_EQ(readFile(updates_ / "ready.json"), record);
  }
  // On purpose: published, and said so.
  std::vector<std::string> forced{"--force", "--version", "5"};
  // Breaks both rules at once: 5 differs from the image's 20261221 and is below the current
  // 20261220. Each must be reported, so that forcing past one does not hide the other.
  auto lower = run(forced, versioned(20261221));
  EXPECT_EQ(lower.status, 0u) << lower.standardError;
  EXPECT_NE(lower.standardError.find("--force: --version 5 differs from version 20261221"), std::string::npos)
      << lower.standardError;
  EXPECT_NE(lower.standardError.find("--force: version 5 is not above version 20261220"), std::string::npos)
      << lower.standardError;
  // The record carries the version given by the option, not the one in the image.
  EXPECT_EQ(selfupdate::parseReady(readFile(updates_ / "ready.json"))->Version, 5);
}

// The reader meets the operator's file before anything else: any cut of a
// real image is read or refused, never read past its end.
TEST(ImageVersion, ReadsTheVersionResourceAndRefusesEveryCutOfIt) {
  const std::string image = readFile(versioned(20261221));
  auto version = imageVersionText(image);
  ASSERT_TRUE(version) << version.error().message;
  EXPECT_EQ(*version, "20261221");
  EXPECT_FALSE(imageVersionText(readFile(halvek::testing::fakeClientPath())));
  EXPECT_FALSE(imageVersionText(readFile(halvek::testing::fixturePath("pe32.exe"))));
  // Steps of 7 keep the loop short yet still reach each alignment, as 0, 7, 14 and 21 leave 0, 3,
  // 2 and 1 when divided by 4. The empty input is the first cut.
  for (std::size_t size = 0; size < image.size(); size += 7) {
    auto cut = imageVersionText(std::string_view(image).substr(0, size));
    // A cut that falls behind the version resource may still be readable, so success is allowed.
    // What is not allowed is a different version made from partial data.
    if (cut) {
      EXPECT_EQ(*cut, "20261221") << size;
    }
  }
}

}  // namespace
}  // namespace halvek::publish
