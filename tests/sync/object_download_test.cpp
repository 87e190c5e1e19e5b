// Verified object downloads against a real HTTPS test mirror: the target is the
// old content or the complete new one, and no temporary file stays behind but
// the part of an answer that broke off.
#include "sync/object_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/digest.h"
#include "platform/files.h"
#include "sync/reuse.h"
#include "support/counting_progress.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"

namespace halvek::sync {
namespace {

namespace fs = std::filesystem;
using testing::MirrorProcess;
using testing::MirrorRule;

const std::string oldContent = "the old content";

// Looks at one folder only, not below it. A folder that does not exist counts as empty, as the
// directory iterator would throw on it.
std::vector<std::string> temporariesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".halvek-")) names.push_back(name);
  }
  return names;
}

class ObjectDownload : public testing::MirrorSuite {
 protected:
  // Publishes content under its digest and gives the manifest entry for it.
  ManifestFile publish(const std::string& path, const std::string& content) {
    // Name and size come from the true content. A test that wants a bad body sets a rule on the
    // mirror, so the manifest entry stays right.
    std::string digest = base::sha256Text(content);
    fs::create_directories(mirror->root() / "client" / "o");
    std::ofstream(mirror->root() / "client" / "o" / digest, std::ios::binary) << content;
    return ManifestFile{path, static_cast<std::int64_t>(content.size()), base::Digest::fromText(digest).value(),
                        false, false};
  }
  std::string objectPath(const ManifestFile& f) { return "/client/o/" + f.Hash.text(); }

  // A plain download, without leftovers or local copies to draw on; tests of those call download()
  // themselves.
  Result<void> fetch(const ManifestFile& file) {
    return download(client(), progressState, folder.path().string(), file);
  }
  void writeOld(const std::string& relative) {
    fs::create_directories((folder.path() / relative).parent_path());
    std::ofstream(folder.path() / relative, std::ios::binary) << oldContent;
  }

  testing::TemporaryFolder folder;  // the client folder
};

TEST_F(ObjectDownload, FetchesIntoNewFoldersAndReplacesTheOldFile) {
  // None of the three folders exists yet; the download has to create them.
  ManifestFile file = publish("Data/Local/Eng/text.bmd", "new bytes");
  auto done = fetch(file);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(testing::readFile(folder.path() / "Data/Local/Eng/text.bmd"), "new bytes");

  writeOld("Main.exe");
  ManifestFile exe = publish("Main.exe", "the new client");
  ASSERT_TRUE(fetch(exe));
  EXPECT_EQ(testing::readFile(folder.path() / "Main.exe"), "the new client");
  // The temporary file is made beside its target, so each target's own folder is looked at.
  EXPECT_TRUE(temporariesIn(folder.path()).empty());
  EXPECT_TRUE(temporariesIn(folder.path() / "Data/Local/Eng").empty());
}

TEST_F(ObjectDownload, EmptyObjectIsStillRequested) {
  ManifestFile file = publish("empty.txt", "");
  ASSERT_TRUE(fetch(file));
  // An empty file could be made without asking the mirror; the count shows that the object is
  // requested all the same.
  EXPECT_EQ(mirror->requestCount(objectPath(file)), 1u);
  EXPECT_TRUE(fs::exists(folder.path() / "empty.txt"));
  EXPECT_EQ(fs::file_size(folder.path() / "empty.txt"), 0u);
}

TEST_F(ObjectDownload, WrongBodiesLeaveTheTargetUntouched) {
  const std::string content = "exactly this content";
  struct Case {
    const char* what;
    MirrorRule rule;
    std::string error;  // empty: the platform's read error, whatever its text
    bool keepsWhatArrived = false;  // its temporary file stays for a later run to continue
  };
  std::string longer = content + "!";
  std::string changed = content;
  // Flips the lowest bit of the 'c' in "exactly", making it a 'b'. The length stays right, so only
  // the digest can tell.
  changed[3] ^= 1;
  // Two cases stop after 5 bytes. Without a declared length that looks like a normal end, so the
  // result counts as damaged and is deleted. With one the read itself fails, and the 5 bytes are
  // kept as a good beginning.
  const Case cases[] = {
      {"one byte too many", MirrorRule{.body = longer}, "Файл data/file.bin повреждён при загрузке"},
      {"one byte changed", MirrorRule{.body = changed}, "Файл data/file.bin повреждён при загрузке"},
      {"ends early without a length", MirrorRule{.declareLength = false, .cutAfter = 5},
       "Файл data/file.bin повреждён при загрузке"},
      {"breaks off before the declared length", MirrorRule{.cutAfter = 5}, "", true},
      {"not found", MirrorRule{.status = 404}, "Сервер обновлений ответил 404"},
  };
  ManifestFile file = publish("data/file.bin", content);
  for (const auto& c : cases) {
    writeOld("data/file.bin");
    mirror->setRule(objectPath(file), c.rule);
    auto done = fetch(file);
    ASSERT_FALSE(done) << c.what;
    if (c.error.empty()) {
      // A broken connection must not be reported as a damaged file.
      EXPECT_EQ(done.error().message.find("повреждён"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(done.error().message, c.error) << c.what;
    }
    EXPECT_EQ(testing::readFile(folder.path() / "data/file.bin"), oldContent) << c.what;
    auto left = temporariesIn(folder.path() / "data");
    ASSERT_EQ(left.size(), c.keepsWhatArrived ? 1u : 0u) << c.what;
    if (c.keepsWhatArrived) {
      // The name carries the object's full digest, by which a later run can tell what the bytes
      // belong to.
      EXPECT_TRUE(left[0].starts_with(".halvek-" + file.Hash.text() + "-")) << left[0];
      EXPECT_EQ(testing::readFile(folder.path() / "data" / left[0]), content.substr(0, 5));
      // The next case expects no temporary file, so this one must not be left for it.
      fs::remove(folder.path() / "data" / left[0]);
    }
  }
}

TEST_F(ObjectDownload, AFolderAtTheTargetFailsTheRename) {
  ManifestFile file = publish("Data", "a file where a folder stands");
  // The body arrives whole and right, so the failure comes only at the last step, when the file
  // should take its name. The folder must survive it and the temporary file must not.
  fs::create_directories(folder.path() / "Data" / "inside");
  auto done = fetch(file);
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().message.empty());
  EXPECT_TRUE(fs::is_directory(folder.path() / "Data" / "inside"));
  EXPECT_TRUE(temporariesIn(folder.path()).empty());
}

// A temporary file an earlier run left for the object, holding the prefix.
fs::path leaveTemporary(const fs::path& folder, const ManifestFile& file, const std::string& prefix,
                        const char* unique = "1") {
  fs::create_directories(folder);
  // The same form of name as a broken download leaves: prefix, full digest, then a part that tells
  // several apart.
  fs::path path = folder / (".halvek-" + file.Hash.text() + "-" + unique);
  std::ofstream(path, std::ios::binary) << prefix;
  return path;
}

TEST_F(ObjectDownload, ALeftoverIsContinuedByRangeOrFetchedWholeAsTheMirrorAnswers) {
  std::string content(300000, '\0');
  // The pattern repeats every 251 bytes, which does not divide 120000: byte 0 is 0 and byte 120000
  // is 154. A rest joined at the wrong offset therefore cannot pass for the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  struct Case {
    const char* what;
    MirrorRule rule;
    std::size_t kept;         // bytes of the leftover
    std::size_t requests;     // of the object
    bool ranged;              // the first request asks for the rest
    std::size_t wire;         // bytes that came over the wire; the rest of the object came from the disk
  };
  const std::size_t size = content.size();
  // Only a proper 206 saves traffic: 180000 of 300000 bytes. A 200 sends everything in the same
  // answer. After a 416 or a 206 from another offset a second request fetches the whole, and what
  // the refused answer carried is not counted. A complete leftover needs no request; one that is a
  // byte too long is of no use and is not continued.
  const Case cases[] = {
      {"206 from where it stopped", {}, 120000, 1, true, size - 120000},
      {"200 ignoring the Range", {.range = "ignore"}, 120000, 1, true, size},
      {"416", {.range = "416"}, 120000, 2, true, size},
      {"206 from elsewhere", {.range = "elsewhere"}, 120000, 2, true, size},
      {"an empty leftover", {}, 0, 1, false, size},
      {"a whole and right leftover", {}, size, 0, false, 0},
      {"a leftover longer than the object", {}, size + 1, 1, false, size},
  };
  ManifestFile file = publish("data/big.bin", content);
  const fs::path data = folder.path() / "data";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases ask for the same object, so the requests of earlier rounds are cut off by this
    // count below.
    const std::size_t before = mirror->requests(objectPath(file)).size();
    mirror->setRule(objectPath(file), c.rule);
    std::string prefix = content.substr(0, std::min(c.kept, content.size()));
    // substr stops at the end of the content, so the extra byte is added by hand.
    if (c.kept > content.size()) prefix += "x";
    leaveTemporary(data, file, prefix);
    Leftovers leftovers;
    // Gathered after the leftover is written and before the download, which sees only what was
    // found here.
    leftovers.gather(data.string());
    testing::CountingProgress progress;
    auto done = download(client(), progress, folder.path().string(), file, {.leftovers = &leftovers});
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(testing::readFile(data / "big.bin"), content);
    // Progress ends at the full size in every case, since bytes taken from the disk count as done;
    // wire counts just those that came from the mirror.
    EXPECT_EQ(progress.done.load(), static_cast<std::int64_t>(size));
    EXPECT_EQ(progress.wire.load(), static_cast<std::int64_t>(c.wire));
    auto all = mirror->requests(objectPath(file));
    const std::vector<testing::RecordedRequest> requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(requests.size(), c.requests);
    if (c.requests > 0) {
      EXPECT_EQ(requests[0].header("Range"), c.ranged ? "bytes=" + std::to_string(c.kept) + "-" : "");
      // With two requests the last one must ask for the whole, without a Range. With one request,
      // first and last are the same.
      EXPECT_EQ(requests.back().header("Range"), c.requests > 1 || !c.ranged ? "" : requests[0].header("Range"));
    }
    EXPECT_TRUE(temporariesIn(data).empty());
    // The next case starts without the target, as this one did.
    fs::remove(data / "big.bin");
  }
}

TEST_F(ObjectDownload, AWrongPrefixIsDiscardedAndTheWholeIsAskedInTheSameDownload) {
  const std::string content = "the right content of the object, long enough to be cut";
  ManifestFile file = publish("data/file.bin", content);
  const fs::path data = folder.path() / "data";
  std::string wrong = content.substr(0, 20);
  // One bit in the kept 20 bytes is wrong. The mirror continues from byte 20 as asked and the
  // final size is right, so the mistake shows only in the digest of the whole.
  wrong[4] ^= 1;
  leaveTemporary(data, file, wrong);
  const std::size_t before = mirror->requests(objectPath(file)).size();
  Leftovers leftovers;
  leftovers.gather(data.string());
  auto done = download(client(), progressState, folder.path().string(), file, {.leftovers = &leftovers});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(testing::readFile(data / "file.bin"), content);
  const auto all = mirror->requests(objectPath(file));
  // The first request continued the leftover and the second dropped it. Both belong to one call,
  // so the caller sees success and not a damaged file.
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before].header("Range"), "bytes=20-");
  EXPECT_FALSE(all[before + 1].hasHeader("Range"));
  EXPECT_TRUE(temporariesIn(data).empty());
}

TEST_F(ObjectDownload, AHeldLeftoverIsNeitherContinuedNorRemoved) {
  const std::string content = "content that another launcher is writing";
  ManifestFile file = publish("data/file.bin", content);
  const fs::path data = folder.path() / "data";
  fs::create_directories(data);
  // Held as a running launcher holds the temporary file it writes.
  auto held = platform::TemporaryFile::createHeld(data.string(), ".halvek-" + file.Hash.text().substr(0, 16) + "-");
  ASSERT_TRUE(held);
  // The first 10 bytes of the right content: a beginning worth continuing if nobody held the file.
  ASSERT_TRUE(held->write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), 10)));
  const fs::path unheld = leaveTemporary(data, ManifestFile{.Hash = base::Digest{}}, "of nothing wanted");
  const fs::path older = data / ".halvek-1234567";  // an older launcher's name
  std::ofstream(older) << "older";
  std::ofstream(data / "notes.txt") << "the player's";

  Leftovers leftovers;
  leftovers.gather(data.string());
  auto done = download(client(), progressState, folder.path().string(), file, {.leftovers = &leftovers});
  ASSERT_TRUE(done) << done.error().message;
  // Continuing the held file would have asked for "bytes=10-".
  EXPECT_EQ(mirror->requests(objectPath(file)).at(0).header("Range"), "");
  // Nothing is named as wanted, so every leftover nobody holds may go. The held file stays with
  // its bytes intact, the older form of name is cleared as well, and a file without the prefix is
  // not touched.
  leftovers.removeUnwanted({});
  EXPECT_TRUE(fs::exists(held->path()));
  EXPECT_EQ(testing::readFile(held->path()), content.substr(0, 10));
  EXPECT_FALSE(fs::exists(unheld));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(data / "notes.txt"));
}

TEST_F(ObjectDownload, AFileOfTheSameContentIsCopiedNotFetched) {
  const std::string content = "content the client has under another name";
  ManifestFile file = publish("moved/file.bin", content);
  // Called for the folder it creates; the next line replaces the content.
  writeOld("old/place.bin");
  std::ofstream(folder.path() / "old/place.bin", std::ios::binary) << content;
  writeOld("old/changed.bin");
  // Records size and modification time as they are at this moment, so it must be called after the
  // last write to the file. The file has to exist, as the result is used unchecked.
  auto vouched = [&](const char* relative) {
    auto info = platform::fileInfo((folder.path() / relative).string());
    return LocalCopies::Source{(folder.path() / relative).string(), info->size, info->modifiedNanoseconds};
  };
  LocalCopies copies;
  // The first source no longer holds what the index saw: the next one is used.
  auto stale = vouched("old/changed.bin");
  // The entry now claims 41 bytes where the file holds 15.
  stale.size = static_cast<std::int64_t>(content.size());
  copies.add(file.Hash, stale);
  copies.add(file.Hash, vouched("old/place.bin"));
  testing::CountingProgress copied;
  auto done = download(client(), copied, folder.path().string(), file, {.copies = &copies});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(testing::readFile(folder.path() / "moved/file.bin"), content);
  // The count can be compared as it is: the path contains the digest, and no other test here
  // publishes this content.
  EXPECT_EQ(mirror->requestCount(objectPath(file)), 0u);
  EXPECT_EQ(copied.done.load(), static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(copied.wire.load(), 0);
  // The source is copied, not moved.
  EXPECT_EQ(testing::readFile(folder.path() / "old/place.bin"), content);

  // A source whose bytes are not the object's falls back to the download.
  fs::remove(folder.path() / "moved/file.bin");
  // Same length, other bytes, and vouched for only after the write: size and time agree, so just
  // the digest gives the source away.
  std::ofstream(folder.path() / "old/place.bin", std::ios::binary) << std::string(content.size(), 'x');
  LocalCopies wrong;
  wrong.add(file.Hash, vouched("old/place.bin"));
  testing::CountingProgress fetched;
  ASSERT_TRUE(download(client(), fetched, folder.path().string(), file, {.copies = &wrong}));
  EXPECT_EQ(testing::readFile(folder.path() / "moved/file.bin"), content);
  EXPECT_EQ(mirror->requestCount(objectPath(file)), 1u);
  // The failed copy leaves nothing in the progress; the size is counted once, for the fetched
  // bytes.
  EXPECT_EQ(fetched.done.load(), static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(fetched.wire.load(), static_cast<std::int64_t>(content.size()));
  EXPECT_TRUE(temporariesIn(folder.path() / "moved").empty());
}

#ifndef _WIN32
TEST_F(ObjectDownload, ALinkNamedLikeALeftoverIsNeitherFollowedNorRemoved) {
  ManifestFile file = publish("data/file.bin", "linked");
  const fs::path data = folder.path() / "data";
  fs::create_directories(data);
  std::ofstream(folder.path() / "elsewhere.bin") << "not ours to touch";
  // The name has the prefix and the start of the digest, but it is a link to a file outside the
  // folder.
  const fs::path link = data / (".halvek-" + file.Hash.text().substr(0, 16) + "-1");
  fs::create_symlink(folder.path() / "elsewhere.bin", link);
  Leftovers leftovers;
  leftovers.gather(data.string());
  ASSERT_TRUE(download(client(), progressState, folder.path().string(), file, {.leftovers = &leftovers}));
  // An ordinary leftover would be removed by this call; the link must stay, and the file behind it
  // must keep its content.
  leftovers.removeUnwanted({});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::readFile(folder.path() / "elsewhere.bin"), "not ours to touch");
  EXPECT_EQ(testing::readFile(data / "file.bin"), "linked");
}

TEST_F(ObjectDownload, ExecutableFlagGivesMode0700) {
  ManifestFile plain = publish("plain.bin", "plain");
  ManifestFile exec = publish("made/run.bin", "run");
  // publish leaves the flag unset, so it is set on the entry before the download.
  exec.Exec = true;
  ASSERT_TRUE(fetch(plain));
  ASSERT_TRUE(fetch(exec));
  // The mask drops the set-id and sticky bits and leaves the permissions proper to compare.
  auto mode = [&](const char* name) { return fs::status(folder.path() / name).permissions() & fs::perms::all; };
  // Without the flag the owner can read and write and nobody else has access, mode 0600.
  EXPECT_EQ(mode("plain.bin"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode("made/run.bin"), fs::perms::owner_all);
  // The folder made on the way has mode 0700 too: the owner needs the execute bit to enter it.
  EXPECT_EQ(mode("made"), fs::perms::owner_all);
}
#endif

}  // namespace
}  // namespace halvek::sync
