// Download, checks and swap of a new launcher against a real HTTPS test
// mirror, on a stand-in for the running executable in a temporary folder.
#include "selfupdate/update_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "control/progress.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"
#include "base/digest.h"

namespace halvek::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::MirrorProcess;
using testing::MirrorRule;

// The same path serves to set a rule on the mirror and to read its request count; publish() writes
// the file behind it.
const std::string launcherPath = "/updates/Halvek.exe";
const std::string runningBuild = "the running build";
// Set as the phase before each test, so a progress line that still shows it proves that the code
// under test reported nothing.
const std::string marker = "before the update";

// Looks only at the folder itself, not below it. The tests ask whether the list is empty, so the
// unspecified order of directory_iterator does not matter.
std::vector<std::string> downloads(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".halvek-update-")) names.push_back(name);
  }
  return names;
}

// size bytes of a repeating pattern, written and hashed in pieces.
std::string writeLarge(const fs::path& file, std::uint64_t size) {
  std::ofstream out(file, std::ios::binary);
  base::Sha256 digest;
  std::string piece(1 << 20, '\0');
  // The pattern repeats every 256 bytes, and a piece is a whole number of such runs, so the pieces
  // join without a seam. At i = 37 the product 259 is stored as byte 3.
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7);
  for (std::uint64_t left = size; left > 0;) {
    // The last piece may be short: a file one byte over 64 MiB takes 64 full pieces and then one
    // with n = 1. Never more than one piece is held in memory.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    out.write(piece.data(), static_cast<std::streamsize>(n));
    digest.update(std::string_view(piece.data(), n));
    left -= n;
  }
  return digest.finish();
}

// The mirror and the two large files are shared by the whole suite, while each test gets a new
// fixture object and so its own folder and self. Request counts are therefore compared with one
// taken earlier in the same test, not with zero.
class UpdateInstall : public testing::MirrorSuite {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base's static one, so it has to call it itself, and first: the next
    // line already needs the mirror.
    MirrorSuite::SetUpTestSuite();
    fs::create_directories(mirror->root() / "updates");
    exactDigest = writeLarge(mirror->root() / "updates" / "exact", launcherLimit);
    overDigest = writeLarge(mirror->root() / "updates" / "over", launcherLimit + 1);
  }

  void SetUp() override {
    MirrorSuite::SetUp();
    self = (folder.path() / "Halvek.exe").string();
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before anything reads or renames it.
    std::ofstream(self, std::ios::binary) << runningBuild;
    progressState.setPhase(marker);
  }

  // The updates folder beside the suite's mirror, over the client's transport.
  UpdateChannel channel() { return {.transport = client().transport(), .bases = updateBases(mirror->base(), "")}; }

  // Serves the content as the published launcher; gives its digest.
  std::string publish(const std::string& content) {
    std::ofstream(mirror->root() / "updates" / "Halvek.exe", std::ios::binary | std::ios::trunc) << content;
    return base::sha256Text(content);
  }
  // The digest goes straight into the record, so a test can ask for another one than the mirror
  // serves. A true result means self was replaced, false that it already was the wanted build.
  Result<bool> apply(const std::string& digest) {
    ReadyInfo info{.Version = 2, .SHA256 = digest, .MacOS = {}};
    return applyUpdateAt(channel(), progressState, self, info);
  }
  Result<platform::TemporaryFile> download(std::string_view name, const std::string& digest) {
    return downloadVerified(channel(), progressState, name, digest, folder.path().string());
  }
  // A success becomes a word of its own, so a table of cases can hold good and bad outcomes in one
  // column and compare them alike.
  std::string errorOf(const Result<platform::TemporaryFile>& file) { return file ? "success" : file.error().message; }
  control::ProgressReport progress() { return progressState.progressText(); }

  // Filled once in SetUpTestSuite, because writing and hashing the two files for each test would
  // be slow.
  static inline std::string exactDigest, overDigest;
  testing::TemporaryFolder folder;
  std::string self;
};

TEST_F(UpdateInstall, AVerifiedX64BuildTakesThePlaceOfSelfAndTheOldOneIsKeptAside) {
  const std::string build = testing::readFile(testing::fixturePath("versioned-20261220.exe"));
  // An .old left by an earlier update must not stop the swap; the check below expects it to hold
  // the running build instead.
  std::ofstream(self + ".old", std::ios::binary) << "a stale previous build";
  auto applied = apply(publish(build));
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_TRUE(*applied);
  EXPECT_EQ(testing::readFile(self), build);
  EXPECT_EQ(testing::readFile(self + ".old"), runningBuild);
  EXPECT_TRUE(downloads(folder.path()).empty());
#ifndef _WIN32
  // The new file must be executable after the swap, which the mode shows only on POSIX systems.
  EXPECT_EQ(fs::status(self).permissions() & fs::perms::all, fs::perms(0755));
#endif
  EXPECT_EQ(progress().percent, -1);
}

TEST_F(UpdateInstall, TheRunningFileBeingThePublishedBuildNeedsNoDownload) {
  // What the mirror offers differs from self on purpose: only the digest asked for, that of the
  // running file, decides that there is nothing to do.
  publish("anything");
  const std::size_t asked = mirror->requestCount(launcherPath);
  auto applied = apply(base::sha256Text(runningBuild));
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_FALSE(*applied);
  EXPECT_EQ(mirror->requestCount(launcherPath), asked);
}

TEST_F(UpdateInstall, ARefusedDownloadLeavesSelfAndNoFileBehind) {
  const std::string x64 = testing::readFile(testing::fakeClientPath());
  struct Case {
    std::string what, published, digest, expected;
  };
  // An empty digest stands for the true digest of the published bytes. Those rows pass the digest
  // check, so their refusal has to come from looking at the content.
  const Case cases[] = {
      {"wrong digest", x64, base::sha256Text(x64 + "x"), updateDigestMismatchText},
      {"32-bit image", testing::readFile(testing::fixturePath("pe32.exe")), "", "Требуется Windows x64"},
      {"text file", "just some text, not an image", "", "Некорректный файл клиента"},
      {"the game client: x64, but no launcher build", x64, "", notALauncherBuildText},
  };
  // All rows share one folder and one self. Because each must leave self as it was and no extra
  // file, the next row starts from the same state.
  for (const Case& c : cases) {
    std::string digest = publish(c.published);
    auto applied = apply(c.digest.empty() ? digest : c.digest);
    EXPECT_EQ(applied ? "updated" : applied.error().message, c.expected) << c.what;
    EXPECT_EQ(testing::readFile(self), runningBuild) << c.what;
    EXPECT_FALSE(fs::exists(self + ".old")) << c.what;
    EXPECT_TRUE(downloads(folder.path()).empty()) << c.what;
  }
}

TEST_F(UpdateInstall, TheSizeLimitIs64MiBWithOrWithoutADeclaredLength) {
  struct Case {
    std::string what, file;
    bool declared;
    std::string expected;
  };
  // In the last row overDigest is the correct digest of the whole file, so the refusal comes from
  // the size alone, although it is reported with the mismatch text. The same file with a declared
  // length is the next test's case.
  const Case cases[] = {
      {"exactly 64 MiB", "exact", true, "success"},
      {"exactly 64 MiB, no length", "exact", false, "success"},
      {"one byte more, no length", "over", false, updateDigestMismatchText},
  };
  for (const Case& c : cases) {
    mirror->setRule("/updates/" + c.file, MirrorRule{.declareLength = c.declared});
    auto file = download(c.file, c.file == "exact" ? exactDigest : overDigest);
    EXPECT_EQ(errorOf(file), c.expected) << c.what;
    // The temporary file is looked at while the result still owns it. It has to lie in the folder
    // asked for, under the download prefix that downloads() searches by.
    if (file) {
      EXPECT_EQ(fs::file_size(file->path()), launcherLimit) << c.what;
      EXPECT_TRUE(fs::path(file->path()).filename().string().starts_with(".halvek-update-"));
      EXPECT_EQ(fs::path(file->path()).parent_path(), folder.path());
    } else {
      EXPECT_TRUE(downloads(folder.path()).empty()) << c.what;
    }
    // Success or refusal, the phase stays on display while the percentage goes back to -1, its
    // value with no transfer under way.
    EXPECT_EQ(progress().text, launcherUpdatePhase) << c.what;
    EXPECT_EQ(progress().percent, -1) << c.what;
  }
}

TEST_F(UpdateInstall, ADeclaredLengthAboveTheLimitStopsBeforeAnyFileOrProgress) {
  auto file = download("over", overDigest);
  EXPECT_EQ(errorOf(file), updateTooLargeText);
  EXPECT_TRUE(downloads(folder.path()).empty());
  // The marker is still there, so the refusal came before the transfer was announced; an answer
  // without a length is refused only after the phase was set.
  EXPECT_EQ(progress().text, marker);
}

TEST_F(UpdateInstall, AnUnusableDigestAsksNothing) {
  const std::size_t asked = mirror->requestCount(launcherPath);
  // Three ways to be unusable: missing, upper-case hex, and one character short of 64.
  for (std::string digest : {std::string(), std::string(64, 'A'), std::string(63, 'a')}) {
    EXPECT_EQ(errorOf(download(launcherName, digest)), noUpdateDigestText);
  }
  EXPECT_EQ(mirror->requestCount(launcherPath), asked);
  EXPECT_EQ(progress().text, marker);
}

TEST_F(UpdateInstall, FeedAndFileFailuresComeBackWithTheirOwnText) {
  // The digest is well formed, so it passes the check of the previous test and the request really
  // goes out. The 404 then ends the download before any phase is set.
  EXPECT_EQ(errorOf(download("missing.exe", std::string(64, 'a'))), "Сервер обновлений ответил 404");
  EXPECT_EQ(progress().text, marker);

  std::string digest = publish("a build");
  // Here the server answers properly and the target folder does not exist. The progress has
  // already begun by then, so it must be reset on this way out too.
  auto file = downloadVerified(channel(), progressState, launcherName, digest,
                               (folder.path() / "no" / "such" / "folder").string());
  ASSERT_FALSE(file);
  // The wording comes from the system and differs between platforms, so only its presence is
  // checked.
  EXPECT_FALSE(file.error().message.empty());
  EXPECT_EQ(progress().text, launcherUpdatePhase);
  EXPECT_EQ(progress().percent, -1);
}

// Passes every report on to the progress record and notes the line the page
// would show after each one: every line of the download, however fast or slow
// it runs, where a poll of the page could miss one.
class RecordingProgress final : public base::ProgressSink {
 public:
  // The line shown before the first report is noted as well, which is why the marker turns up in
  // the set expected below.
  explicit RecordingProgress(control::ProgressState& state) : state_(state) { note(); }

  void setPhase(std::string phase) override {
    // Each override forwards first and notes second; the other way round, the set would hold the
    // line from before the report and miss the last one.
    state_.setPhase(std::move(phase));
    note();
  }
  void beginTransfer(std::string phase, std::int64_t bytesTotal, std::int64_t filesTotal) override {
    state_.beginTransfer(std::move(phase), bytesTotal, filesTotal);
    note();
  }
  void setFileCounts(std::int64_t done, std::int64_t total) override {
    state_.setFileCounts(done, total);
    note();
  }
  void setFilesDone(std::int64_t done) override {
    state_.setFilesDone(done);
    note();
  }
  void addBytes(std::int64_t n) override {
    state_.addBytes(n);
    note();
  }
  void resetProgress() override {
    state_.resetProgress();
    note();
  }
  void finishProgress() override {
    state_.finishProgress();
    note();
  }

  // Gives a copy made under the lock, so the caller can search it while reports still come in.
  std::set<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void note() {
    // The line is taken before locking, so this mutex guards the set alone and is not held during
    // the call into the state.
    std::string text = state_.progressText().text;
    std::lock_guard lock(mutex_);
    seen_.insert(std::move(text));
  }

  // Not owned: the state has to outlive the recorder.
  control::ProgressState& state_;
  mutable std::mutex mutex_;
  // As a set it keeps each different line once, so the number of reports, which varies with
  // buffering, does not affect a comparison.
  std::set<std::string> seen_;
};

TEST_F(UpdateInstall, ProgressFollowsTheDownloadAndIsResetAfterwards) {
  std::string build(2'000'000, 'b');
  publish(build);
  const std::string firstHalf = build.substr(0, 1'000'000);
  {
    // With a declared length: megabytes and one file; the answer then breaks off.
    mirror->setRule(launcherPath, MirrorRule{.cutAfter = 1'000'000});
    RecordingProgress recording(progressState);
    auto file = downloadVerified(channel(), recording, launcherName, base::sha256Text(build), folder.path().string());
    auto seen = recording.seen();
    // How much of the first half has been read when the line is taken depends
    // on the transport's buffering; that some of it counts, of 2 MB and 1 file, does not.
    const std::regex during("^Обновление лаунчера: [01] из 2 МБ \\([1-9][0-9]?%\\), файлов 0 из 1( · .*)?$");
    // One matching line is enough. With all of the first half counted it would read 50%; a line at
    // 0% does not match, so the test fails if no bytes were ever reported.
    EXPECT_TRUE(std::ranges::any_of(seen, [&](const std::string& t) { return std::regex_match(t, during); }))
        << ::testing::PrintToString(seen);
    ASSERT_FALSE(file);
    // With a declared length of 2,000,000 the break at 1,000,000 is noticed as such, and must not
    // be passed off as a wrong digest.
    EXPECT_NE(file.error().message, updateDigestMismatchText);
    EXPECT_TRUE(downloads(folder.path()).empty());
  }
  EXPECT_EQ(progress().text, launcherUpdatePhase);
  EXPECT_EQ(progress().percent, -1);

  // Puts the known line back, since the first download left its phase there and the next recorder
  // notes whatever it finds.
  progressState.setPhase(marker);
  {
    // Without one: the phase alone for the whole download.
    mirror->setRule(launcherPath, MirrorRule{.declareLength = false, .cutAfter = 1'000'000});
    RecordingProgress recording(progressState);
    // Without a length nothing tells the client that more was to come, so the cut counts as the
    // end of the file. Asking for the digest of the first half makes that a complete, successful
    // download.
    auto file = downloadVerified(channel(), recording, launcherName, base::sha256Text(firstHalf),
                                 folder.path().string());
    auto seen = recording.seen();
    // The exact set rules out a line with megabytes or a percentage, as no total is known to
    // measure against.
    EXPECT_EQ(seen, (std::set<std::string>{marker, launcherUpdatePhase}));
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(testing::readFile(file->path()), firstHalf);
  }
  EXPECT_EQ(progress().text, launcherUpdatePhase);
  EXPECT_EQ(progress().percent, -1);
}

TEST_F(UpdateInstall, WhenTheNewFileCannotBeMovedOntoSelfTheRunningBuildGoesBack) {
  auto replacement = platform::TemporaryFile::create(folder.path().string(), downloadPrefix);
  ASSERT_TRUE(replacement);
  ASSERT_TRUE(replacement->close());
  fs::remove(replacement->path());  // the second rename now has nothing to move
  // The first rename, self to .old, succeeds and the second fails. The checks below require the
  // first to be undone: self holds the running build again and .old is gone.
  auto swapped = swapExe(self, *replacement);
  ASSERT_FALSE(swapped);
  EXPECT_FALSE(swapped.error().message.empty());
  EXPECT_EQ(testing::readFile(self), runningBuild);
  EXPECT_FALSE(fs::exists(self + ".old"));
  EXPECT_TRUE(downloads(folder.path()).empty());
}

TEST_F(UpdateInstall, WhenSelfCannotBeMovedAsideNothingChanges) {
  // With self missing, the first rename is the one that fails.
  fs::remove(self);
  auto replacement = platform::TemporaryFile::create(folder.path().string(), downloadPrefix);
  ASSERT_TRUE(replacement);
  std::ofstream(self + ".old", std::ios::binary) << "previous";
  auto swapped = swapExe(self, *replacement);
  ASSERT_FALSE(swapped);
  EXPECT_FALSE(fs::exists(self));
  // A failed swap leaves the replacement on disk; it still belongs to the TemporaryFile object,
  // not to swapExe.
  EXPECT_TRUE(fs::exists(replacement->path()));
}

}  // namespace
}  // namespace halvek::selfupdate
