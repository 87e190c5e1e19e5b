// The operator's verbs of halvek-publish: "check" on mirrors published by the
// tool itself with one fault planted at a time, and "diff" between manifests.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "diff/manifest_diff.h"
#include "check/mirror_check.h"
#include "support/launcher_process.h"
#include "support/mirror_layout.h"
#include "support/publishing.h"
#include "support/release_signing.h"

namespace halvek::publish {
namespace {

namespace fs = std::filesystem;
using halvek::testing::LauncherRun;
using halvek::testing::readFile;
using halvek::testing::writeFile;

// Runs the built publish tool as a child process on mirrors in a temporary folder and compares its
// exit status and output text; the progress test calls checkMirror and one diff test calls
// diffManifests in this process instead. The Check fixture publishes a client and a launcher build
// before each of its tests, which then damages, republishes or compares that mirror. In these
// tests status 0 means done or no fault, 1 a fault or a refusal, and 2 arguments the verb can't
// use.
LauncherRun tool(const std::vector<std::string>& arguments) {
  return halvek::testing::runLauncher(halvek::testing::publishToolPath(), arguments);
}

// Binary mode keeps the bytes exactly as given, which matters because sizes and digests are
// compared. The temporary stream closes at the end of the statement, so the content is written out
// before the tool starts. It creates no folders: the parent must exist.
void overwrite(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// GoogleTest builds a new fixture object for each test, so the temporary folder, the client source
// and the mirror are never shared between tests and damage done in one can't reach the next.
class Check : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so a tool that isn't built gives one
  // clear message. The three files added here join the four of writeClientFiles and make the 7
  // files that the tests count; a new file changes those numbers.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(halvek::testing::publishToolPath())) << "halvek-publish is not built";
    halvek::testing::writeClientFiles(client_);
    writeFile(client_, "Data/Local/Eng/other.bmd", "other text");
    writeFile(client_, "settings.ini", "volume=3");
    // A file of no bytes still gets an object of its own, named by the digest of empty content;
    // the fault table removes that object too.
    writeFile(client_, "empty.att", "");
    publish();
  }

  // Also called by the fault table after it has deleted root_, so it has to build the whole mirror
  // from client_ alone. The client goes into client/ below the root, while the launcher build is
  // given the root itself.
  void publish() {
    halvek::testing::publishClient(client_, root_ / "client", {.keep = {"settings.ini"}});
    halvek::testing::publishLauncher(halvek::testing::fixturePath("versioned-20261220.exe"), root_, 20261220);
  }

  fs::path manifestPath() const { return root_ / "client" / halvek::testing::mirror::manifestName; }
  // Objects are named by the SHA-256 of their content, so the path is found from the content and
  // not from the file's name. After a test overwrites the object, the same call still gives the
  // old place, now holding other bytes.
  fs::path object(const std::string& content) const { return root_ / "client" / "o" / base::sha256Text(content); }

  // Parses the file anew on each call, so it shows what the last publish or rewrite left there.
  // ordered_json keeps the keys in the order they were written, where plain json would sort them.
  nlohmann::ordered_json manifest() const { return nlohmann::ordered_json::parse(readFile(manifestPath())); }
  // Edits the parsed document in place and writes it back, so a planted fault is the one thing
  // that differs in content. The objects are left alone, which lets a test make the manifest
  // disagree with them.
  void rewriteManifest(const std::function<void(nlohmann::ordered_json&)>& change) {
    auto document = manifest();
    change(document);
    overwrite(manifestPath(), document.dump());
  }

  // Puts the options before the mirror root, which is always passed last. A run without a mirror
  // can't go through here and calls tool directly.
  LauncherRun check(std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{"check"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(root_.string());
    return tool(arguments);
  }

  // Must stay declared before client_ and root_: members are initialised in order of declaration,
  // and both paths are built from this folder.
  halvek::testing::TemporaryFolder folder_;
  fs::path client_ = folder_.path() / "source";
  fs::path root_ = folder_.path() / "mirror";
};

TEST_F(Check, AMirrorAsPublishedHasNoFault) {
  auto result = check();
  ASSERT_EQ(result.status, 0u) << result.standardOutput << result.standardError;
  // The text stops before the number, since the test doesn't choose the client's version; the
  // launcher's version below is fixed by the fixture and is compared in full.
  EXPECT_NE(result.standardOutput.find("client/manifest-windows.json: version "), std::string::npos);
  EXPECT_NE(result.standardOutput.find("7 files"), std::string::npos) << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("o/: 7 objects, each present with its size and digest"), std::string::npos)
      << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("updates/ready.json: version 20261220, updates/Halvek.exe"),
            std::string::npos)
      << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("no fault found"), std::string::npos);
  EXPECT_EQ(result.standardOutput.find("FAULT"), std::string::npos);

  // Without a launcher feed a mirror simply offers no update.
  fs::remove_all(root_ / "updates");
  // The same mirror with updates/ gone still passes: a missing feed is reported as "none" and
  // leaves the status at 0. The fault table shows the contrast, where a record is there but its
  // build is not.
  auto bare = check();
  EXPECT_EQ(bare.status, 0u) << bare.standardOutput;
  EXPECT_NE(bare.standardOutput.find("updates/ready.json: none"), std::string::npos) << bare.standardOutput;
}

TEST_F(Check, EveryPlantedFaultIsReportedAndFailsTheRun) {
  // The four bytes matter to the rows below: "tex" has 3 and is caught by its size, while "TEXT"
  // also has 4 and can be caught only by its digest.
  const std::string text = "text";  // Data/Local/Eng/text.bmd
  // The plant function damages a mirror just published, and reported is a part of the output that
  // must then appear. The functions capture the fixture and text by reference, so they may run
  // only inside this test.
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string reported;
  };
  // Entries are counted from 1 in the messages and from 0 in the JSON, so a fault in files[2] is
  // reported as entry 3. The size row uses 8589934593, one more than 8 * 1024 * 1024 * 1024 =
  // 8589934592, the first value past the limit.
  const std::vector<Case> cases{
      {"an object missing", [&] { fs::remove(object(text)); },
       "o/" + base::sha256Text(text) + " (\"Data/Local/Eng/text.bmd\"): missing"},
      {"an empty file's object missing", [&] { fs::remove(object("")); }, "(\"empty.att\"): missing"},
      {"an object cut short", [&] { overwrite(object(text), "tex"); }, "3 bytes, the manifest lists 4"},
      {"an object of the right size with other bytes", [&] { overwrite(object(text), "TEXT"); },
       "its content has the digest " + base::sha256Text("TEXT")},
      {"a folder in an object's place",
       [&] {
         // The file has to go first, because a folder can't be created under a name that a file
         // still holds.
         fs::remove(object(text));
         fs::create_directory(object(text));
       },
       "not a regular file"},
      {"no manifest", [&] { fs::remove(manifestPath()); }, "client/manifest-windows.json: missing"},
      {"a manifest that is not JSON", [&] { overwrite(manifestPath(), "{\"files\": ["); },
       "the launcher refuses it (\"Неверный список файлов\"): not JSON"},
      {"an empty file list", [&] { rewriteManifest([](auto& m) { m["files"] = nlohmann::json::array(); }); },
       "no files listed"},
      {"a size written as a text", [&] { rewriteManifest([](auto& m) { m["files"][0]["s"] = "4"; }); },
       "entry 1: \"s\" is not an integer"},
      {"keep written as a word", [&] { rewriteManifest([](auto& m) { m["files"][2]["keep"] = "yes"; }); },
       "entry 3: \"keep\" is not true or false"},
      {"a path leaving the client folder", [&] { rewriteManifest([](auto& m) { m["files"][1]["p"] = "../x"; }); },
       "entry 2: the path \"../x\" is not one the launcher accepts"},
      {"a digest in upper case",
       [&] {
         rewriteManifest([](auto& m) {
           std::string hash = m["files"][0]["h"];
           // toupper changes only the letters a to f and leaves the digits, so the text still
           // names the same bytes and only its spelling is refused. The cast to unsigned char is
           // needed because toupper is undefined for negative values other than EOF.
           for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           m["files"][0]["h"] = hash;
         });
       },
       "the digest is not 64 lowercase hexadecimal digits"},
      {"a size above 8 GiB", [&] { rewriteManifest([](auto& m) { m["files"][0]["s"] = 8589934593LL; }); },
       "the size is not between 0 and 8 GiB"},
      {"paths that differ only in letter case",
       [&] {
         rewriteManifest([](auto& m) {
           // The expected message needs the last entry to be settings.ini. The twin keeps its size
           // and digest, so the path in another letter case is the only thing wrong with it.
           auto twin = m["files"].back();
           twin["p"] = "SETTINGS.INI";
           m["files"].push_back(twin);
         });
       },
       "\"settings.ini\" and \"SETTINGS.INI\": the paths differ only in letter case"},
      {"a path listed twice", [&] { rewriteManifest([](auto& m) { m["files"].push_back(m["files"][0]); }); },
       "is listed more than once"},
      {"one digest with two sizes",
       [&] {
         rewriteManifest([](auto& m) {
           auto twin = m["files"][0];
           twin["p"] = "copy.bin";
           // One digest can't belong to contents of two lengths, so the copy gets a path of its
           // own and a size one higher. The word template is needed because m has a deduced type,
           // and without it the < after get would be read as a comparison.
           twin["s"] = twin["s"].template get<std::int64_t>() + 1;
           m["files"].push_back(twin);
         });
       },
       "have the same digest but sizes"},
      {"a feed record the launcher refuses",
       [&] { overwrite(root_ / "updates" / "ready.json", R"({"version":0,"sha256":""})"); },
       "updates/ready.json: the launcher refuses it (Неверный ready.json)"},
      {"a feed record naming other bytes",
       [&] { overwrite(root_ / "updates" / "Halvek.exe", readFile(halvek::testing::fakeClientPath()) + "x"); },
       "updates/Halvek.exe: its digest is not the one updates/ready.json names"},
      {"a feed record naming a build that is not there", [&] { fs::remove(root_ / "updates" / "Halvek.exe"); },
       "updates/Halvek.exe: missing, but updates/ready.json names it"},
      {"a feed naming a program that is no launcher build",
       [&] {
         const std::string client = readFile(halvek::testing::fakeClientPath());
         overwrite(root_ / "updates" / "Halvek.exe", client);
         // The record is rewritten with the digest of the new bytes. Without that, the check would
         // report the digest mismatch of an earlier row, and this row would not show that the kind
         // of program is looked at as well.
         overwrite(root_ / "updates" / "ready.json",
                   R"({"version":20261221,"sha256":")" + base::sha256Text(client) + "\"}");
       },
       "updates/Halvek.exe: not a launcher build (not a Windows GUI program"},
      {"a feed naming a build that is no x64 program",
       [&] {
         // Plain text is no program at all and gets another message than the fake client above,
         // which is a program but no launcher build. Here too the digest in the record matches, so
         // only the content can be at fault.
         const std::string notes = "not a program";
         overwrite(root_ / "updates" / "Halvek.exe", notes);
         overwrite(root_ / "updates" / "ready.json",
                   R"({"version":20261221,"sha256":")" + base::sha256Text(notes) + "\"}");
       },
       "updates/Halvek.exe: not a Windows x64 program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows damage only the mirror, never client_, so deleting the root and publishing again gives
    // each row a mirror without the faults of the rows before it.
    fs::remove_all(root_);
    publish();
    c.plant();
    auto result = check();
    // Status, the FAULT mark, the exact reason and the missing "no fault found" are compared
    // together, so a row can't pass on a run that failed for some other cause or that reported the
    // fault and still declared the mirror good.
    EXPECT_EQ(result.status, 1u) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("FAULT "), std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find(c.reported), std::string::npos) << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find("no fault found"), std::string::npos);
  }
}

// Each verb refuses the other kind of folder and names the one it expected;
// nothing is written into the wrong one.
TEST_F(Check, EachVerbRefusesAFolderOfTheOtherLayout) {
  const std::string root = root_.string();
  const std::string clientFolder = (root_ / "client").string();
  const std::string launcherBuild = halvek::testing::fixturePath("versioned-20261221.exe");
  // shown is looked for in both output streams joined, so a row need not say which one its verb
  // writes to. The check row expects its refusal as a FAULT line, in the form of its other
  // findings.
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;
  };
  const std::vector<Case> cases{
      {{"client", client_.string(), root}, root + " is a mirror root (it holds client/ or updates/); give the client "
                                                  "folder the mirror serves: " + root + "/client"},
      {{"launcher", launcherBuild, clientFolder},
       clientFolder + " is a mirror's client folder (it holds o/); give the mirror root that holds client/: " + root},
      {{"prune", clientFolder}, clientFolder + " is a mirror's client folder (it holds o/)"},
      {{"check", clientFolder}, "FAULT " + clientFolder + " is a mirror's client folder (it holds o/)"},
  };
  // Read before the refused runs and compared at the end, to show that the live manifest is byte
  // for byte the same.
  const auto before = readFile(manifestPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    auto refused = tool(c.arguments);
    EXPECT_EQ(refused.status, 1u);
    EXPECT_NE((refused.standardError + refused.standardOutput).find(c.shown), std::string::npos)
        << refused.standardError << refused.standardOutput;
  }
  // These are the traces a publish into the wrong folder would leave: a manifest and o/ directly
  // in the root from "client", and updates/ inside client/ from "launcher".
  EXPECT_FALSE(fs::exists(root_ / halvek::testing::mirror::manifestName));
  EXPECT_FALSE(fs::exists(root_ / "o"));
  EXPECT_FALSE(fs::exists(root_ / "client" / "updates"));
  EXPECT_EQ(readFile(manifestPath()), before);
}

// A "keep" of the live manifest is the players' own files' protection: a
// publish without --keep carries it over, --no-keep drops it, and the dry run
// and diff show each flag change.
TEST_F(Check, AKeepFlagIsCarriedOverUnlessDroppedByName) {
  // Reads the manifest from disk on each call, so it can be used before and after a run. An entry
  // without a "keep" key counts as false. An unlisted path is reported with ADD_FAILURE, because
  // the ASSERT macros return without a value and can't be used in a lambda that returns bool.
  auto keepOf = [&](const std::string& path) {
    const auto document = manifest();
    for (const auto& file : document["files"]) {
      if (file["p"] == path) return file.value("keep", false);
    }
    ADD_FAILURE() << path << " is not listed";
    return false;
  };
  ASSERT_TRUE(keepOf("settings.ini"));
  // With new content the entry of settings.ini gets another digest, so the flag has to be carried
  // over by path and not along with an unchanged entry.
  writeFile(client_, "settings.ini", "volume=4");
  const std::string out = (root_ / "client").string();
  auto carried = tool({"client", "--quiet", client_.string(), out});
  ASSERT_EQ(carried.status, 0u) << carried.standardError;
  EXPECT_NE(carried.standardError.find("\"keep\" of settings.ini carried over from the live manifest"),
            std::string::npos)
      << carried.standardError;
  EXPECT_TRUE(keepOf("settings.ini"));

  // Names the flag to drop but writes nothing. The diff further down is given the live manifest
  // and the client folder and must announce the same change, in the same words.
  auto dryRun = tool({"client", "--quiet", "--dry-run", "--no-keep", "settings.ini", client_.string(), out});
  ASSERT_EQ(dryRun.status, 0u) << dryRun.standardError;
  EXPECT_NE(dryRun.standardOutput.find("flag keep dropped from settings.ini"), std::string::npos)
      << dryRun.standardOutput;
  auto diff = tool({"diff", "--quiet", "--no-keep", "settings.ini", manifestPath().string(), client_.string()});
  ASSERT_EQ(diff.status, 0u) << diff.standardError;
  EXPECT_NE(diff.standardOutput.find("flag keep dropped from settings.ini"), std::string::npos) << diff.standardOutput;
  // Still set: neither the dry run nor the diff has touched the live manifest. The real drop at
  // the end depends on this, as it needs a flag that is still there.
  EXPECT_TRUE(keepOf("settings.ini"));

  // A misspelt name is refused instead of being ignored, since ignoring it would leave the flag in
  // place without a word. The status is 1 and not 2: the arguments are well formed, and only the
  // client's file list shows the mistake.
  auto typo = tool({"client", "--quiet", "--no-keep", "setings.ini", client_.string(), out});
  EXPECT_EQ(typo.status, 1u);
  EXPECT_NE(typo.standardError.find("--no-keep \"setings.ini\": the client lists no such file"), std::string::npos)
      << typo.standardError;

  auto dropped = tool({"client", "--quiet", "--no-keep", "settings.ini", client_.string(), out});
  ASSERT_EQ(dropped.status, 0u) << dropped.standardError;
  EXPECT_FALSE(keepOf("settings.ini"));
}

// --json: one JSON document on standard output, with each verb's own keys.
TEST_F(Check, JsonIsOneDocumentWithTheVerbsKeys) {
  // Written after the mirror was published, so the diff and the dry run find exactly one new file.
  // The check and prune rows are given only the mirror and don't see it.
  writeFile(client_, "new.bin", "new content");
  const std::string manifest = manifestPath().string();
  const std::string out = (root_ / "client").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string verb;
    std::function<void(const nlohmann::json&)> expect;
  };
  // All four rows only read or run dry, so they can share one mirror in any order; a real publish
  // among them would use up the new file that two of them count.
  const std::vector<Case> cases{
      {{"check", "--json", root_.string()}, "check",
       [](const nlohmann::json& d) {
         EXPECT_TRUE(d["ok"].get<bool>());
         EXPECT_TRUE(d["faults"].empty());
         EXPECT_FALSE(d["checked"].empty());
       }},
      {{"diff", "--json", "--quiet", manifest, client_.string()}, "diff",
       [](const nlohmann::json& d) {
         EXPECT_EQ(d["new"]["files"], 1);
         EXPECT_EQ(d["new"]["entries"][0]["path"], "new.bin");
         // The length of the file's content, 11 bytes, since the whole of a new file has to be
         // fetched. The figure with chunk reuse is only checked to be a number.
         EXPECT_EQ(d["download"]["bytes"], std::string("new content").size());
         EXPECT_TRUE(d["download"]["withChunkReuse"].is_number());
       }},
      {{"client", "--json", "--dry-run", "--quiet", client_.string(), out}, "client",
       [](const nlohmann::json& d) {
         EXPECT_TRUE(d["dryRun"].get<bool>());
         EXPECT_EQ(d["objects"]["new"], 1);
         // A dry run already shows the version it would publish, and that has to be higher than
         // the live one.
         EXPECT_GT(d["version"].get<std::int64_t>(), d["versionFrom"].get<std::int64_t>());
         EXPECT_EQ(d["diff"]["new"]["entries"][0]["path"], "new.bin");
         EXPECT_TRUE(d["freeBytes"].is_number()) << "the space left, to compare with bytesToWrite";
       }},
      {{"prune", "--json", "--dry-run", root_.string()}, "prune",
       [](const nlohmann::json& d) {
         EXPECT_TRUE(d["removed"].is_array());
         EXPECT_EQ(d["manifestsRead"], 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    auto run = tool(c.arguments);
    ASSERT_EQ(run.status, 0u) << run.standardError << run.standardOutput;
    // The single line break means that the document is not spread over lines and that no progress
    // or summary text comes with it. parse then throws if other text surrounds the JSON.
    ASSERT_EQ(std::count(run.standardOutput.begin(), run.standardOutput.end(), '\n'), 1) << run.standardOutput;
    auto document = nlohmann::json::parse(run.standardOutput);
    EXPECT_EQ(document["verb"], c.verb);
    c.expect(document);
  }
  // Without --dry-run the client verb refuses --json as wrong usage, hence status 2.
  auto refused = tool({"client", "--json", client_.string(), out});
  EXPECT_EQ(refused.status, 2u);
  EXPECT_NE(refused.standardError.find("--json goes with --dry-run"), std::string::npos);
}

TEST_F(Check, WrongArgumentsAreUsageErrors) {
  // --channel and --release-key are refused one without the other, and a key of the wrong length
  // is refused even with its channel. A manifest name must be a plain file name, so both "a/b" and
  // ".." are turned down.
  const std::vector<std::vector<std::string>> cases{
      {"check"},
      {"check", root_.string(), root_.string()},
      {"check", "--release-key", std::string(halvek::testing::testReleaseKey)},
      {"check", "--channel", root_.string(), root_.string()},
      {"check", "--release-key", std::string(halvek::testing::testReleaseKey), root_.string()},
      {"check", "--channel", root_.string(), "--release-key", "abcd", root_.string()},
      {"check", "--manifest-name", "a/b", root_.string()},
      {"check", "--manifest-name", "..", root_.string()},
      {"check", "--verbose", root_.string()},
  };
  for (const auto& arguments : cases) {
    // The first row holds only the verb, so there is no second argument to name it by.
    SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "no mirror");
    auto result = tool(arguments);
    EXPECT_EQ(result.status, 2u) << result.standardError;
    EXPECT_NE(result.standardError.find("usage: halvek-publish check"), std::string::npos) << result.standardError;
  }
}

// The channel as the launcher's tests sign one, in both builds; the native
// tool's own releases are checked beside its release tests.
TEST_F(Check, AReleaseChannelVerifiesAndItsArchiveIsThere) {
  const fs::path channel = folder_.path() / "channel";
  // 18 bytes long, the size expected in the report below. It is no real zip file, and the check
  // still passes: name, presence and digest are what these rows depend on.
  const std::string archive = "an archive's bytes";
  // Starts from an empty folder each time, so a record or archive damaged by an earlier row is
  // gone. The archive is named by the digest that the signed message carries, which is how the two
  // are tied together.
  auto plantChannel = [&] {
    fs::remove_all(channel);
    writeFile(channel, base::sha256Text(archive) + ".zip", archive);
    writeFile(channel, "release.json",
              halvek::testing::signedRecord(halvek::testing::releaseMessage(7, base::sha256Text(archive), "Main.exe")));
  };
  // Goes through the fixture's check and so includes the mirror as well as the channel. With no
  // argument it uses the test key, the one signedRecord's signatures verify with.
  auto checkChannel = [&](std::string key = std::string(halvek::testing::testReleaseKey)) {
    return check({"--channel", channel.string(), "--release-key", key});
  };
  plantChannel();
  auto good = checkChannel();
  ASSERT_EQ(good.status, 0u) << good.standardOutput << good.standardError;

  // An operator who ships releases only has no mirror: the channel alone is checked.
  auto alone = tool({"check", "--channel", channel.string(), "--release-key", std::string(halvek::testing::testReleaseKey)});
  EXPECT_EQ(alone.status, 0u) << alone.standardOutput;
  EXPECT_EQ(alone.standardOutput.find("client/"), std::string::npos) << alone.standardOutput;
  EXPECT_NE(alone.standardOutput.find("channel release.json: version 7"), std::string::npos) << alone.standardOutput;
  EXPECT_NE(good.standardOutput.find("channel release.json: version 7, entry \"Main.exe\", " +
                                     base::sha256Text(archive) + ".zip 18 bytes"),
            std::string::npos)
      << good.standardOutput;

  // An empty key stands for the test key, so only the row about another key has to give one.
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string key;
    std::string reported;
  };
  // Each says which of the launcher's checks failed.
  const std::string otherKey(64, 'a');
  const std::string signatureFailed = "channel release.json: the signature does not verify with this key (" +
                                      otherKey + "): the record was signed with another key";
  const std::string notDecoded = "channel release.json: the record does not decode";
  const std::string refusedRecord = "channel release.json: verifies with the key, but the launcher refuses its signed record: ";
  // Signs the message it is given, so the signature verifies and the run gets as far as the rules
  // on the record's content. It replaces only release.json and needs the channel folder to exist
  // already.
  auto plantSigned = [&](const std::string& message) {
    overwrite(channel / "release.json", halvek::testing::signedRecord(message));
  };
  // The first row plants nothing, as the key alone is wrong. That key must still be one the tool
  // accepts as usable, or the run would end with status 2 before it reached the signature.
  const std::vector<Case> cases{
      {"another key", [] {}, otherKey, signatureFailed},
      {"no record", [&] { fs::remove(channel / "release.json"); }, "", "channel release.json: missing"},
      {"a record that is no JSON", [&] { overwrite(channel / "release.json", "not json"); }, "", notDecoded},
      {"a record without its signature",
       [&] { overwrite(channel / "release.json", R"({"Message":"e30="})"); }, "",
       "channel release.json: the signature does not verify with this key"},
      {"a signed message that is no release", [&] { plantSigned("[1,2]"); }, "",
       refusedRecord + "it is no record of Version, SHA256, Entry and News"},
      {"a record of version 0", [&] { plantSigned(halvek::testing::releaseMessage(0, base::sha256Text(archive), "Main.exe")); },
       "", refusedRecord + "its version is below 1"},
      {"a record whose entry is no program",
       [&] { plantSigned(halvek::testing::releaseMessage(7, base::sha256Text(archive), "notes.txt")); }, "",
       refusedRecord + "its entry is no path of the launcher's rule ending in \".exe\""},
      {"a record whose digest is upper case",
       [&] { plantSigned(halvek::testing::releaseMessage(7, std::string(64, 'A'), "Main.exe")); }, "",
       refusedRecord + "its SHA256 is no lowercase SHA-256 digest"},
      {"a signature whose Base64 sets the unused bits of its last symbol",
       [&] {
         const std::string message = halvek::testing::releaseMessage(7, base::sha256Text(archive), "Main.exe");
         std::string record = halvek::testing::signedRecord(message);
         // The signature's 64 bytes end in "X==": X's low four bits belong to no byte.
         const auto at = record.rfind("==");
         ASSERT_NE(at, std::string::npos);
         char& last = record[at - 1];
         // 64 bytes are 21 groups of three and one byte over. Its 8 bits fill two symbols of 6
         // bits, which leaves 4 bits unused, so the last symbol can only be A, Q, g or w (0, 16,
         // 32, 48). The next symbol up sets the lowest unused bit: w becomes x in the last branch.
         // The bytes stay the same, so only a strict decoder refuses the record.
         last = last == 'A' ? 'B' : last == 'Q' ? 'R' : last == 'g' ? 'h' : 'x';
         overwrite(channel / "release.json", record);
       },
       "", notDecoded},
      {"no archive", [&] { fs::remove(channel / (base::sha256Text(archive) + ".zip")); }, "",
       "missing, but release.json names it"},
      {"a damaged archive", [&] { overwrite(channel / (base::sha256Text(archive) + ".zip"), "damaged"); }, "",
       "its content has the digest " + base::sha256Text("damaged")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The channel is rebuilt before each row, as the plants remove or overwrite its files. The
    // mirror stays as published, so a fault can come only from the channel.
    plantChannel();
    c.plant();
    auto result = c.key.empty() ? checkChannel() : checkChannel(c.key);
    EXPECT_EQ(result.status, 1u) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("FAULT channel "), std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find(c.reported), std::string::npos) << result.standardOutput;
  }
}

// A key that could verify nothing is refused before the channel is read, and
// never makes the tool abort.
TEST_F(Check, AnUnusableReleaseKeyIsRefused) {
  // The record is signed but its archive doesn't exist. That plays no part here, because the run
  // has to end at the key.
  const fs::path channel = folder_.path() / "channel";
  writeFile(channel, "release.json",
            halvek::testing::signedRecord(halvek::testing::releaseMessage(7, std::string(64, 'a'), "Main.exe")));
  for (std::string_view key : halvek::testing::unusableReleaseKeys) {
    SCOPED_TRACE(std::string(key));
    auto result = check({"--channel", channel.string(), "--release-key", std::string(key)});
    EXPECT_EQ(result.status, 2u) << result.standardError;
    EXPECT_NE(result.standardError.find("--release-key is no Ed25519 public key the launcher can use"),
              std::string::npos)
        << result.standardError;
    // Nothing at all on standard output: the key is judged as an argument, with status 2, before
    // any finding on the mirror or the channel is printed.
    EXPECT_EQ(result.standardOutput, "");
  }
  // Each says which rule it breaks.
  const std::pair<std::string_view, std::string_view> reasons[] = {
      {halvek::testing::unusableReleaseKeys[0], "a point of small order"},
      {halvek::testing::unusableReleaseKeys[8], "its y is not below 2^255 - 19"},
      {halvek::testing::unusableReleaseKeys[13], "the sign bit is set on x = 0"},
      {halvek::testing::unusableReleaseKeys[15], "no point of the curve has its y"},
      {halvek::testing::unusableReleaseKeys[16], "a coordinate below 2^192"},
  };
  // The indexes above rely on the order of unusableReleaseKeys, so a key inserted there in the
  // middle moves them. Only the reason is compared here; the loop before has covered the status of
  // these same keys.
  for (const auto& [key, reason] : reasons) {
    auto result = check({"--channel", channel.string(), "--release-key", std::string(key)});
    EXPECT_NE(result.standardError.find(reason), std::string::npos) << result.standardError;
  }
}

#ifndef _WIN32
// Releases are made by the native tool only.
TEST_F(Check, AReleaseAsTheToolPublishesItChecksClean) {
  const fs::path key = folder_.path() / "release.key";
  const fs::path channel = folder_.path() / "channel";
  auto made = tool({"keygen", key.string()});
  ASSERT_EQ(made.status, 0u) << made.standardError;
  // keygen prints the public key as its first line and puts the key for signing into the file that
  // release reads. The line break is cut off, since the text is passed on as an argument.
  const std::string publicKey = made.standardOutput.substr(0, made.standardOutput.find('\n'));
  auto released = tool({"release", "--key", key.string(), "--version", "3", "--entry", "Main.exe", client_.string(),
                        channel.string()});
  ASSERT_EQ(released.status, 0u) << released.standardError;

  auto result = check({"--channel", channel.string(), "--release-key", publicKey});
  EXPECT_EQ(result.status, 0u) << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("channel release.json: version 3, entry \"Main.exe\""), std::string::npos)
      << result.standardOutput;

  for (const auto& entry : fs::directory_iterator(channel)) {
    // The archive is found by its ending, because its name is a digest the test doesn't know. The
    // added byte changes the content while the name and the signed record stay as they were.
    if (entry.path().extension() == ".zip") std::ofstream(entry.path(), std::ios::binary | std::ios::app) << "x";
  }
  // The same public key is used again, so the record still verifies and the fault lies in the
  // archive alone.
  auto damaged = check({"--channel", channel.string(), "--release-key", publicKey});
  EXPECT_EQ(damaged.status, 1u) << damaged.standardOutput;
  EXPECT_NE(damaged.standardOutput.find("FAULT channel "), std::string::npos) << damaged.standardOutput;
}
#endif

TEST_F(Check, ALongRunReportsItsProgress) {
  // A clock that moves one second each time it is read: a long run without the wait.
  auto at = std::chrono::steady_clock::time_point();
  std::vector<std::string> lines;
  // checkMirror is called in this process because a clock can't be handed to the tool as an
  // argument. The functions refer to at and lines, which must outlive both runs. With terminal
  // off, each report is a line of its own that ends in a line break.
  CheckOptions options{.mirror = root_.string(),
                       .manifestName = std::string(halvek::testing::mirror::manifestName),
                       .progress = {.write = [&](std::string_view text) { lines.emplace_back(text); },
                                    .clock = [&] { return at += std::chrono::seconds(1); },
                                    .terminal = false}};
  auto report = checkMirror(options);
  EXPECT_TRUE(report.faults.empty());
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("checking objects: ") && line.ends_with("\n")) << line;
    EXPECT_NE(line.find(" of 7 files, "), std::string::npos) << line;
  }
  // Only the last line is required to show a rate; the others need just the count out of 7 files.
  EXPECT_NE(lines.back().find(" MB/s"), std::string::npos) << lines.back();

  // A run shorter than two seconds says nothing.
  lines.clear();
  // The clock now stands still at the time the first run reached, so no time passes between two
  // readings, however long the check really takes.
  options.progress.clock = [&] { return at; };
  checkMirror(options);
  EXPECT_TRUE(lines.empty());
}

TEST_F(Check, ObjectsTheManifestNoLongerListsAreANoteNotAFault) {
  const std::string stale = base::sha256Text("an earlier build");
  // Three files are added and the note still counts one object: the chunk maps are not counted,
  // neither the one beside the stale object nor the one beside a listed object.
  writeFile(root_ / "client" / "o", stale, "an earlier build");
  writeFile(root_ / "client" / "o", stale + ".chunks", "its chunk map");
  writeFile(root_ / "client" / "o", base::sha256Text("text") + ".chunks", "a listed object's map");
  auto result = check();
  EXPECT_EQ(result.status, 0u) << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("note: o/: 1 object (0.0 MB) that manifest-windows.json does not list"),
            std::string::npos)
      << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("no fault found"), std::string::npos) << result.standardOutput;

  // A listed object that is gone is a fault, even though its chunk map is still there and the
  // stale object still gives only a note. The line breaks in the expected text pin the whole line,
  // so "11 faults found" would not match.
  fs::remove(object("text"));
  auto one = check();
  EXPECT_EQ(one.status, 1u);
  EXPECT_NE(one.standardOutput.find("\n1 fault found\n"), std::string::npos) << one.standardOutput;
}

// The size is taken as given and need not fit the content, which serves only to make the digest.
// That lets a test change the size and the digest independently of each other.
sync::ManifestFile file(std::string path, std::int64_t size, std::string content, bool keep = false) {
  return {.Path = std::move(path), .Size = size, .Hash = base::Digest::fromText(base::sha256Text(content)).value(), .Keep = keep};
}

// Keeps the order of the entries, so the comparisons below fix the order of each list as well as
// its members.
std::vector<std::string> paths(const std::vector<DiffEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.path);
  return out;
}

TEST(Diff, FetchesWhatTheSyncWouldAndListsWhatIsLeftBehind) {
  // Stands for what is on the player's disk. Where two paths differ only in letter case the later
  // entry counts, so old/twice.bin is there with 41 bytes and the content "twice 2", and the
  // 40-byte entry has no effect.
  const sync::Manifest old{.Version = 1,
                           .Files = {
                               file("Main.exe", 100, "main 1"),
                               file("Data/same.bmd", 10, "same"),
                               file("Data/size.bmd", 10, "size"),
                               file("Data/digest.bmd", 10, "digest 1"),
                               file("settings.ini", 5, "mine", true),
                               file("Fonts/Serif.ttf", 7, "serif"),
                               file("old/gone.bin", 30, "gone"),
                               file("old/twice.bin", 40, "twice 1"),
                               file("OLD/TWICE.BIN", 41, "twice 2"),  // the same file on Windows: this one is there
                               file("Saves/slot1", 3, "one"),
                           }};
  // A file is unchanged only if size and digest both agree: Data/size.bmd has the same digest and
  // still counts as changed. Saves is kept because the old list has Saves/slot1, so a folder
  // already stands at that path.
  const sync::Manifest next{.Version = 2,
                            .Files = {
                                file("Main.exe", 100, "main 2"),           // changed digest, same size
                                file("Data/same.bmd", 10, "same"),         // unchanged
                                file("Data/size.bmd", 11, "size"),         // changed size
                                file("Data/digest.bmd", 10, "digest 1"),   // unchanged
                                file("settings.ini", 5, "theirs", true),   // keep, present: never fetched
                                file("fonts/serif.TTF", 7, "serif"),       // the same file in another case
                                file("Data/new.bmd", 20, "new"),           // new
                                file("readme.txt", 9, "readme", true),     // keep, but nothing there yet
                                file("Saves", 0, "", true),                // keep: a folder stands there
                                file("old/twice.bin", 41, "twice 2"),      // what the disk holds already
                            }};
  const ManifestDiff diff = diffManifests(old, next);
  EXPECT_EQ(paths(diff.added), (std::vector<std::string>{"Data/new.bmd", "readme.txt"}));
  EXPECT_EQ(paths(diff.changed), (std::vector<std::string>{"Main.exe", "Data/size.bmd"}));
  EXPECT_EQ(paths(diff.kept), (std::vector<std::string>{"settings.ini", "Saves"}));
  // Data/same.bmd, Data/digest.bmd, the font under its other spelling, and old/twice.bin, which
  // matches the later of the two old entries.
  EXPECT_EQ(diff.unchanged, 4u);
  EXPECT_EQ(paths(diff.unlisted), (std::vector<std::string>{"old/gone.bin", "Saves/slot1"}));
  // New and changed files count with their full new size: 20 + 9 for the new ones and 100 + 11 for
  // the changed ones make 140 bytes. The unlisted files are 30 + 3 = 33 bytes and belong to no
  // download.
  EXPECT_EQ(totalSize(diff.added) + totalSize(diff.changed), 20u + 9u + 100u + 11u);
  EXPECT_EQ(totalSize(diff.unlisted), 33u);
}

TEST(Diff, ReportsTwoPublishedClientsInFilesAndBytes) {
  ASSERT_TRUE(fs::exists(halvek::testing::publishToolPath())) << "halvek-publish is not built";
  halvek::testing::TemporaryFolder folder;
  const fs::path v1 = folder.path() / "v1";
  const fs::path v2 = folder.path() / "v2";
  // Both clients start from the same four files. Afterwards three are unchanged, terrain.att
  // differs, old.att is only in the first client and big.att only in the second.
  halvek::testing::writeClientFiles(v1);
  writeFile(v1, "Data/World1/old.att", std::string(1'000, 'o'));
  halvek::testing::writeClientFiles(v2);
  writeFile(v2, "Data/World1/terrain.att", "terrain 2");         // changed: 9 bytes
  writeFile(v2, "Data/World1/big.att", std::string(1'250'000, 'b'));  // new
  halvek::testing::publishClient(v1, folder.path() / "m1");
  halvek::testing::publishClient(v2, folder.path() / "m2");
  const std::string oldManifest = (folder.path() / "m1" / halvek::testing::mirror::manifestName).string();
  const std::string newManifest = (folder.path() / "m2" / halvek::testing::mirror::manifestName).string();

  auto result = tool({"diff", "--list", oldManifest, newManifest});
  ASSERT_EQ(result.status, 0u) << result.standardError;
  const std::string& out = result.standardOutput;
  // 1250000 + 9 bytes. MB means a million bytes here, and 1.25 is shown as 1.3; with 1048576 bytes
  // to the MB it would come out as 1.2.
  EXPECT_NE(out.find("download: 2 files, 1250009 bytes (1.3 MB)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  new: 1 file, 1250000 bytes (1.3 MB)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  changed: 1 file, 9 bytes (0.0 MB)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("not fetched: 3 files unchanged, 0 files marked keep and already there\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("no longer listed: 1 file, 1000 bytes (0.0 MB), left on the players' disks\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  + Data/World1/big.att (1250000 bytes)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  ~ Data/World1/terrain.att (9 bytes)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  - Data/World1/old.att (1000 bytes)\n"), std::string::npos) << out;

  // A client folder as NEW: hashed as "client" would publish it, nothing written.
  auto folderSide = tool({"diff", "--list", oldManifest, v2.string()});
  ASSERT_EQ(folderSide.status, 0u) << folderSide.standardError;
  // Equal to the last byte: a client folder on the new side gives the same report as the manifest
  // published from it.
  EXPECT_EQ(folderSide.standardOutput, out);
  EXPECT_FALSE(fs::exists(v2 / "o"));
  EXPECT_FALSE(fs::exists(v2 / halvek::testing::mirror::manifestName));

  // The same manifest against itself costs nothing.
  auto same = tool({"diff", newManifest, newManifest});
  ASSERT_EQ(same.status, 0u);
  EXPECT_NE(same.standardOutput.find("download: 0 files, 0 bytes"), std::string::npos) << same.standardOutput;

  // A manifest the launcher refuses is no basis for a size.
  overwrite(folder.path() / "m1" / halvek::testing::mirror::manifestName, R"({"files":[]})");
  // Both files exist and are valid JSON, but the old one now has an empty file list. The refusal
  // carries the same Russian text that check reports from the launcher.
  auto refused = tool({"diff", oldManifest, newManifest});
  EXPECT_EQ(refused.status, 1u);
  EXPECT_NE(refused.standardError.find("Неверный список файлов"), std::string::npos) << refused.standardError;
  // The old manifest is refused with status 1 by now, so the 2 shows that the missing argument is
  // noticed before the manifest is read.
  EXPECT_EQ(tool({"diff", oldManifest}).status, 2u);
}

}  // namespace
}  // namespace halvek::publish
