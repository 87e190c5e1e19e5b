// The move out of the download folder: copies of a launcher started as
// processes from temporary folders, and the moved-from checks in-process.
#include "install/relocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/launcher_process.h"
#include "install/launcher_file_name.h"
#include "install/test_desktop.h"

namespace halvek::install {
namespace {

namespace fs = std::filesystem;
using testing::pathOf;
using testing::launcherFileName;
using testing::TemporaryFolder;
using testing::utf8;

constexpr std::uint32_t wentOnStatus = 10;  // the stand-in went on to serve: no relocation

std::string hostPath(std::string path) {
#ifdef _WIN32
  if (path.starts_with("/")) path = "Z:" + path;
#endif
  return path;
}

fs::path harness(bool old = false) {
  return pathOf(hostPath(old ? HALVEK_RELOCATION_HARNESS_OLD : HALVEK_RELOCATION_HARNESS));
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
// Gives the path and all below it to another user, as one who made them first
// in a folder shared with others would own them.
void giveToAnotherUser(const fs::path& path) {
  constexpr uid_t nobody = 65534;
  ASSERT_EQ(::lchown(path.c_str(), nobody, nobody), 0) << path;
  if (fs::is_directory(fs::symlink_status(path))) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
    }
  }
}
#endif

template <class Condition>
bool waitUntil(Condition condition, std::chrono::seconds limit = std::chrono::minutes(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

struct Record {
  std::string generation;
  std::string self;
  std::string folder;
  std::vector<std::string> arguments;
};

std::optional<Record> parseRecord(const std::string& text) {
  if (!text.ends_with("end\n")) return std::nullopt;
  Record record;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    auto value = [&](std::string_view key) { return line.substr(key.size()); };
    if (line.starts_with("generation=")) record.generation = value("generation=");
    if (line.starts_with("self=")) record.self = value("self=");
    if (line.starts_with("cwd=")) record.folder = value("cwd=");
    if (line.starts_with("arg=")) record.arguments.push_back(value("arg="));
  }
  return record;
}

class Relocation : public ::testing::Test {
 protected:
  // A launcher by the name given, alone in a fresh download folder (or the one given).
  fs::path place(const std::string& name, bool old = false, std::optional<fs::path> folder = {}) {
    fs::path into = folder.value_or(downloads);
    fs::create_directories(into);
    fs::copy_file(harness(old), into / pathOf(name), fs::copy_options::overwrite_existing);
    return into / pathOf(name);
  }

  testing::LauncherRun run(const fs::path& launcher, std::map<std::string, std::string> environment = {}) {
    environment["HALVEK_RELOCATION_RECORD"] = utf8(recordFile);
    // The copy keeps trying to remove the download for ten minutes, however
    // long the launcher it came from takes to end and let go of its file.
    environment["HALVEK_REMOVAL_ATTEMPTS"] = "1200";
    return testing::runLauncher(utf8(launcher), {}, environment);
  }

  // What a copy that went on wrote, once it has finished its moved-from step.
  std::optional<Record> awaitRecord() {
    std::optional<Record> record;
    waitUntil([&] { return (record = parseRecord(testing::readFile(recordFile))).has_value(); });
    return record;
  }

  static bool gone(const fs::path& path) {
    std::error_code error;
    return !fs::exists(fs::symlink_status(path, error));
  }

  TemporaryFolder root;
  testing::TestDesktop desktop;
  fs::path downloads = root.path() / "Downloads";
  fs::path recordFile = root.path() / "record.txt";
};

// Where the launcher must stay: it goes on at once and makes nothing. Beside
// an install folder that another user made first (in a folder shared with
// others) as well: what that folder holds would run as the player.
TEST_F(Relocation, StaysInAnInstallFolderOrBesideAnInstallation) {
  enum class Kind { file, emptyFile, folder, danglingLink, theirInstallFolder, theirEmptyInstallFolder };
  struct Case {
    std::string folder;
    std::string sign;  // empty: none
    Kind kind = Kind::file;
    std::string personal = "yes";
  };
  std::vector<Case> cases = {
      {"QARN Halvek", ""}, {"qarn halvek", ""}, {"Qarn HALVEK", ""}, {"Downloads", "", Kind::file, "no"},
  };
  for (const char* sign : {"QarnMain", "sync-index.json", "approved.sha256"}) {
    for (Kind kind : {Kind::file, Kind::emptyFile, Kind::folder, Kind::danglingLink}) {
#ifdef _WIN32
      // Wine shows a link that leads nowhere as nothing at all, and a Windows
      // link needs a privilege that tests do not have.
      if (kind == Kind::danglingLink) continue;
#endif
      cases.push_back({"Downloads", sign, kind});
    }
  }
#ifndef _WIN32
  cases.push_back({"Downloads", "QARN Halvek", Kind::theirInstallFolder});
  cases.push_back({"Downloads", "QARN Halvek", Kind::theirEmptyInstallFolder});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE("folder \"" + c.folder + "\", sign \"" + c.sign + "\" kind " +
                 std::to_string(static_cast<int>(c.kind)) + ", personal " + c.personal);
    TemporaryFolder where;
    fs::path folder = where.path() / pathOf(c.folder);
    fs::path launcher = place(launcherFileName, false, folder);
    if (!c.sign.empty()) {
      fs::path sign = folder / c.sign;
      if (c.kind == Kind::file) writeFile(sign, "{}");
      if (c.kind == Kind::emptyFile) writeFile(sign, "");
      if (c.kind == Kind::folder) fs::create_directory(sign);
      if (c.kind == Kind::danglingLink) fs::create_symlink(where.path() / "nothing-here", sign);
#ifndef _WIN32
      if (c.kind == Kind::theirInstallFolder) place(launcherFileName, true, sign);
      if (c.kind == Kind::theirEmptyInstallFolder) fs::create_directory(sign);
      if (c.kind == Kind::theirInstallFolder || c.kind == Kind::theirEmptyInstallFolder) giveToAnotherUser(sign);
#endif
    }
    fs::remove(recordFile);

    auto result = run(launcher, {{"HALVEK_PERSONAL", c.personal}});
    EXPECT_EQ(result.status, wentOnStatus) << result.standardError;
    auto record = parseRecord(testing::readFile(recordFile));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->arguments.empty());
    std::vector<std::string> expected = {launcherFileName};
    if (!c.sign.empty()) expected.push_back(c.sign);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
    if (c.kind == Kind::theirInstallFolder) {
      EXPECT_EQ(namesIn(folder / c.sign), std::vector<std::string>{launcherFileName});
      EXPECT_EQ(testing::readFile(folder / c.sign / launcherFileName), testing::readFile(harness(true)));
    }
    if (c.kind == Kind::theirEmptyInstallFolder) {
      EXPECT_TRUE(fs::is_empty(folder / c.sign));
    }
    EXPECT_TRUE(desktop.entries().empty());
  }
}

// A fresh download, by the name a browser may give it: the copy in "QARN
// Halvek" runs, the shortcut points at it, and the download goes. Natively
// neither has an extension, and the download goes all the same.
TEST_F(Relocation, MovesAFreshDownloadIntoItsInstallFolder) {
#ifdef _WIN32
  const std::string names[] = {"Halvek.exe", "Halvek (2).exe", "HALVEK копия.EXE"};
#else
  const std::string names[] = {"halvek", "halvek (2)", "HALVEK копия"};
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TemporaryFolder where;
    downloads = where.path() / "Downloads";
    fs::path launcher = place(name);
    fs::remove(recordFile);
    fs::remove(desktop.shortcut());

    auto result = run(launcher);
    EXPECT_EQ(result.status, 0u) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");  // no page address: nothing was served

    fs::path installed = downloads / "QARN Halvek" / launcherFileName;
    ASSERT_TRUE(fs::is_regular_file(installed));
    EXPECT_EQ(testing::readFile(installed), testing::readFile(harness()));
#ifndef _WIN32
    EXPECT_EQ(fs::status(installed).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
#endif
    for (const auto& entry : fs::directory_iterator(downloads / "QARN Halvek")) {
      EXPECT_EQ(utf8(entry.path().filename()), launcherFileName) << "left over";
    }

    auto record = awaitRecord();
    ASSERT_TRUE(record) << "the copy did not run";
    EXPECT_EQ(record->generation, "new");
    EXPECT_TRUE(base::samePath(record->self, utf8(installed))) << record->self;
    EXPECT_TRUE(base::samePath(record->folder, utf8(installed.parent_path()))) << record->folder;
    ASSERT_EQ(record->arguments.size(), 1u);
    ASSERT_TRUE(record->arguments[0].starts_with("--moved="));
    EXPECT_TRUE(base::samePath(record->arguments[0].substr(8), utf8(launcher))) << record->arguments[0];

    auto link = platform::openShortcutLink();
    ASSERT_TRUE(link);
    ASSERT_TRUE((*link)->load(utf8(desktop.shortcut())));
    auto target = (*link)->storedTarget();
    ASSERT_TRUE(target);
    EXPECT_TRUE(base::samePath(*target, utf8(installed))) << *target;

    EXPECT_TRUE(waitUntil([&] { return gone(launcher); })) << "the download stayed";
  }
}

TEST_F(Relocation, ReplacesAnOlderLauncherInTheInstallFolder) {
  fs::path launcher = place(launcherFileName);
  place(launcherFileName, true, downloads / "QARN Halvek");

  auto result = run(launcher);
  EXPECT_EQ(result.status, 0u) << result.standardError;
  auto record = awaitRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->generation, "new");
  EXPECT_EQ(namesIn(downloads / "QARN Halvek"), std::vector<std::string>{launcherFileName});
  EXPECT_EQ(testing::readFile(downloads / "QARN Halvek" / launcherFileName), testing::readFile(harness()));
  EXPECT_TRUE(waitUntil([&] { return gone(launcher); }));
}

// Windows keeps a running executable in place: the older launcher is started
// instead, and the download stays because its bytes differ. Linux replaces
// the file under the running program as it would any other.
TEST_F(Relocation, AnOlderLauncherStillRunningIsStartedInstead) {
  fs::path launcher = place(launcherFileName);
  fs::path older = place(launcherFileName, true, downloads / "QARN Halvek");
  fs::path stop = root.path() / "stop";
  auto holding = platform::Process::start({.program = utf8(older), .arguments = {"--hold=" + utf8(stop)}});
  ASSERT_TRUE(holding) << holding.error().message;
  ASSERT_TRUE(waitUntil([&] { return fs::exists(root.path() / "stop.running"); }));

  auto result = run(launcher);
  EXPECT_EQ(result.status, 0u) << result.standardError;
  auto record = awaitRecord();
  writeFile(stop, "");
  EXPECT_TRUE(holding->waitFor(std::chrono::minutes(5)));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->arguments.size(), 1u);
  EXPECT_TRUE(base::samePath(record->arguments[0].substr(8), utf8(launcher)));
#ifdef _WIN32
  EXPECT_EQ(record->generation, "old");
  EXPECT_EQ(testing::readFile(older), testing::readFile(harness(true)));
  EXPECT_TRUE(fs::exists(launcher));
#else
  EXPECT_EQ(record->generation, "new");
  EXPECT_TRUE(waitUntil([&] { return gone(launcher); }));
#endif
}

TEST(CopyToInstallFolder, AFileInTheWayOfTheFolderIsAnError) {
  TemporaryFolder root;
  writeFile(root.path() / launcherFileName, "launcher");
  writeFile(root.path() / "QARN Halvek", "not a folder");
  EXPECT_FALSE(copyToInstallFolder(utf8(root.path() / launcherFileName)));
  EXPECT_EQ(testing::readFile(root.path() / "QARN Halvek"), "not a folder");
}

TEST(CopyToInstallFolder, AnUnreadableLauncherLeavesNoCopy) {
  TemporaryFolder root;
  EXPECT_FALSE(copyToInstallFolder(utf8(root.path() / launcherFileName)));
  EXPECT_TRUE(fs::is_empty(root.path() / "QARN Halvek"));
}

// When the rename fails but something by the launcher's name is there, that is
// the copy to start, if it and its folder are the player's own. An install
// folder of another user's takes nothing at all, even where its file could
// be replaced. The temporary copy goes either way.
TEST(CopyToInstallFolder, ATargetThatCannotBeReplacedCountsAsTheCopyOnlyWhenOurs) {
  enum class Target { none, replaceable, notReplaceable };  // the last a folder, which no file replaces
  struct Case {
    std::string what;
    Target target;
    bool theirFolder = false;
    bool theirTarget = false;
    bool counts = false;
  };
  std::vector<Case> cases = {
      {"ours throughout", Target::notReplaceable, false, false, true},
  };
#ifndef _WIN32
  cases.insert(cases.end(), {
                                {"their file in our folder", Target::notReplaceable, false, true},
                                {"their folder and file", Target::notReplaceable, true, true},
                                {"their folder, a file it could replace", Target::replaceable, true, true},
                                {"their empty folder", Target::none, true},
                            });
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder root;
    writeFile(root.path() / launcherFileName, "launcher");
    const fs::path folder = root.path() / "QARN Halvek";
    const fs::path target = folder / launcherFileName;
    fs::create_directories(folder);
    if (c.target == Target::replaceable) writeFile(target, "their launcher");
    if (c.target == Target::notReplaceable) {
      fs::create_directories(target);
      writeFile(target / "inside", "x");
    }
#ifndef _WIN32
    if (c.theirTarget) giveToAnotherUser(target);
    if (c.theirFolder) {
      ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
    }
#endif
    const auto before = namesIn(folder);

    auto copy = copyToInstallFolder(utf8(root.path() / launcherFileName));
    if (c.counts) {
      ASSERT_TRUE(copy) << copy.error().message;
      EXPECT_TRUE(base::samePath(*copy, utf8(target)));
    } else {
      EXPECT_FALSE(copy) << *copy;
    }
    EXPECT_EQ(namesIn(folder), before);
    if (c.target == Target::replaceable) {
      EXPECT_EQ(testing::readFile(target), "their launcher");
    }
  }
}

TEST(NeedsInstallFolder, ALookupThatFailsCountsAsASign) {
  TemporaryFolder root;
  // A name the file system cannot take: the lookup fails, it does not say "missing".
#ifdef _WIN32
  std::string folder = utf8(root.path() / "a|b");
#else
  std::string folder = utf8(root.path() / std::string(300, 'x'));
#endif
  ASSERT_FALSE(platform::linkInfo(base::joinPath(folder, "QarnMain")));
  EXPECT_FALSE(needsInstallFolder(folder));
  EXPECT_TRUE(needsInstallFolder(utf8(root.path())));
}

// Only a file that could have made this copy goes: absolute, of the same
// kind, beside the copy's install folder, with the same bytes.
TEST(RemoveMovedOriginal, RemovesOnlyTheFileTheCopyCameFrom) {
  struct Case {
    std::string what;
    std::string movedFrom;  // below the root, or below root/dl when relative
    std::string self;
    std::string movedFromContent = "launcher bytes";
    bool removed = false;
    bool relative = false;
  };
  const std::vector<Case> cases = {
      {"the download", "dl/Halvek.exe", "dl/QARN Halvek/Halvek.exe", "launcher bytes", true},
      {"another name, extension in other case", "dl/Halvek (2).EXE", "dl/QARN Halvek/Halvek.exe", "launcher bytes",
       true},
      {"install folder in other case", "dl/Halvek.exe", "dl/qarn HALVEK/Halvek.exe", "launcher bytes", true},
      {"redundant separators", "dl//./Halvek.exe", "dl/QARN Halvek/Halvek.exe", "launcher bytes", true},
      // Both relative to the same folder, so that only the rule on absolute paths stands in the way.
      {"relative path", "Halvek.exe", "QARN Halvek/Halvek.exe", "launcher bytes", false, true},
      {"another folder", "elsewhere/Halvek.exe", "dl/QARN Halvek/Halvek.exe"},
      {"the install folder itself", "dl/QARN Halvek/Halvek (2).exe", "dl/QARN Halvek/Halvek.exe"},
      {"another extension", "dl/Halvek.bin", "dl/QARN Halvek/Halvek.exe"},
      {"no extension", "dl/Halvek", "dl/QARN Halvek/Halvek.exe"},
      {"the native download, neither with an extension", "dl/halvek", "dl/QARN Halvek/halvek", "launcher bytes", true},
      {"an extension the native copy lacks", "dl/halvek.exe", "dl/QARN Halvek/halvek"},
      {"other bytes", "dl/Halvek.exe", "dl/QARN Halvek/Halvek.exe", "older launcher"},
      {"copy outside an install folder", "dl/Halvek.exe", "dl/Games/Halvek.exe"},
  };
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder root;
    fs::path base = c.relative ? root.path() / "dl" : root.path();
    fs::path original = base / pathOf(c.movedFrom);
    fs::path self = base / pathOf(c.self);
    fs::create_directories(original.parent_path());
    fs::create_directories(self.parent_path());
    writeFile(original, c.movedFromContent);
    writeFile(self, "launcher bytes");

    if (c.relative) {
      fs::current_path(base);
      removeMovedOriginal(c.movedFrom, c.self);
      fs::current_path(fs::temp_directory_path());  // a folder in use cannot be removed on Windows
    } else {
      removeMovedOriginal(utf8(root.path()) + separator + c.movedFrom, utf8(root.path()) + separator + c.self);
    }
    EXPECT_EQ(fs::exists(original), !c.removed);
    EXPECT_TRUE(fs::exists(self));
  }
}

TEST(RemoveMovedOriginal, AnUnreadableFileRemovesNothing) {
  TemporaryFolder root;
  fs::create_directories(root.path() / "dl" / "QARN Halvek");
  writeFile(root.path() / "dl" / "QARN Halvek" / "Halvek.exe", "launcher bytes");
  // The download is a folder: it cannot be read, and it stays.
  fs::create_directories(root.path() / "dl" / "Halvek.exe");
  removeMovedOriginal(utf8(root.path() / "dl" / "Halvek.exe"), utf8(root.path() / "dl" / "QARN Halvek" / "Halvek.exe"));
  EXPECT_TRUE(fs::is_directory(root.path() / "dl" / "Halvek.exe"));
}

}  // namespace
}  // namespace halvek::install
