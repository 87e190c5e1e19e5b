// The file layer as the sync, the game folder and the publishing tool use it:
// what a lookup reports, folders with parents, temporary files put in place by
// rename, and small files read and written whole.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/host_links.h"
#include "support/launcher_process.h"

namespace halvek::platform {
namespace {

namespace fs = std::filesystem;
using halvek::testing::readFile;

// UTF-8 text of a path, the form the file layer takes.
std::string text(const fs::path& path) {
  // In C++20 u8string() yields char8_t, a type of its own, so the bytes are copied one by one into
  // a std::string. path.string() would not do: on Windows it converts to the narrow system
  // encoding instead of UTF-8.
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

fs::path fromText(const std::string& utf8) {
  // Going through std::u8string tells the path that the bytes are UTF-8. A plain std::string would
  // be read in the native narrow encoding, which on Windows need not be UTF-8.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// content is on disk when the helper returns. Binary mode keeps line ends as given, and an
// existing file is truncated.
void writeTestFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The span only borrows the characters. A temporary string may be passed within the call that uses
// the span, but the span must not be kept beyond that statement.
std::span<const std::uint8_t> bytes(std::string_view content) {
  return {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()};
}

#ifndef _WIN32
// The mask keeps the set-id and sticky bits along with the rwx bits, so comparing for equality
// also proves that none of those are set. status() follows links.
fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }
#endif

// gtest builds a new fixture object for each test, so tests share no folder and can compare
// entries() with an exact set. at() serves the checks made through std::filesystem, textAt() gives
// the same place as UTF-8 for the layer under test.
class Files : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return folder_.path() / fromText(name); }
  std::string textAt(const std::string& name) const { return text(at(name)); }
  // Lists direct children only, dot names included, so a forgotten temporary file shows up here. A
  // set is used because directory iteration has no defined order.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) names.insert(text(entry.path().filename()));
    return names;
  }

  halvek::testing::TemporaryFolder folder_;
};

TEST_F(Files, LookupOfWhatIsNotThereIsMissingWithoutError) {
  writeTestFile(at("file"), "x");
  // Three ways to be absent: the name itself, its parent, and a parent that is a plain file. POSIX
  // reports the last as ENOTDIR rather than ENOENT, yet it must come out as missing too.
  for (const std::string name : {"nothing", "no/parent", "file/below"}) {
    // Both lookups go through one loop variable, which works only while they have the same
    // signature.
    for (auto lookup : {fileInfo, linkInfo}) {
      auto info = lookup(textAt(name));
      // A missing entry is a value, not an error. ASSERT leaves the test here on failure, so info
      // is not dereferenced without a value.
      ASSERT_TRUE(info) << name << ": " << info.error().message;
      EXPECT_EQ(info->type, FileType::missing) << name;
    }
  }
}

TEST_F(Files, LookupReportsTypeSizeAndModificationTime) {
  writeTestFile(at("data.bin"), std::string(12345, 'd'));
  fs::create_directory(at("folder"));
  // 2021-03-04 05:06:07 UTC: checks the conversion from the system's epoch.
  constexpr std::int64_t seconds = 1'614'834'367;
  auto stamp = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  // The epoch of file_clock is up to the implementation, so the Unix time has to go through
  // from_sys.
  fs::last_write_time(at("data.bin"), std::chrono::file_clock::from_sys(stamp));

  for (auto lookup : {fileInfo, linkInfo}) {
    auto file = lookup(textAt("data.bin"));
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->type, FileType::regular);
    EXPECT_EQ(file->size, 12345);
    // About 1.6e18, which fits a signed 64-bit integer (limit about 9.2e18).
    EXPECT_EQ(file->modifiedNanoseconds, seconds * 1'000'000'000);

    auto folder = lookup(textAt("folder"));
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(folder->type, FileType::folder);
  }
}

#ifndef _WIN32
TEST_F(Files, ModificationTimeKeepsNanoseconds) {
  writeTestFile(at("f"), "");
  // The last digits, 789, need single nanoseconds. Windows file times count in steps of 100 ns and
  // could not hold them, hence the condition around this test.
  auto stamp = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(1'614'834'367'123'456'789));
  fs::last_write_time(at("f"), std::chrono::file_clock::from_sys(stamp));
  auto info = fileInfo(textAt("f"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->modifiedNanoseconds, 1'614'834'367'123'456'789);
}
#endif

TEST_F(Files, LinkIsFollowedOnlyWhenAsked) {
  writeTestFile(at("target"), "four");
  std::error_code error;
  // Windows may refuse symbolic links to an ordinary user, so the error_code form is used and a
  // refusal skips the test instead of failing it.
  fs::create_symlink(at("target"), at("link"), error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  auto followed = fileInfo(textAt("link"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->type, FileType::regular);
  // The size of the target's content, "four". The link's own size on POSIX would be the length of
  // the path it holds.
  EXPECT_EQ(followed->size, 4);
  auto itself = linkInfo(textAt("link"));
  ASSERT_TRUE(itself);
  EXPECT_EQ(itself->type, FileType::link);
}

TEST_F(Files, CreateFoldersMakesEveryMissingParent) {
  auto deep = textAt("a/b/c");
  ASSERT_TRUE(createFolders(deep));
  EXPECT_TRUE(fs::is_directory(at("a/b/c")));
#ifndef _WIN32
  // Exactly 0700 on each level, the parents included. A plain mkdir with mode 0777 under the
  // common umask 022 would give 0755 and fail here.
  for (const char* name : {"a", "a/b", "a/b/c"}) EXPECT_EQ(permissionsOf(at(name)), fs::perms::owner_all) << name;
#endif
  EXPECT_TRUE(createFolders(deep)) << "a folder already there is fine";
  EXPECT_TRUE(createFolders(deep + "/")) << "so is a trailing separator";
}

TEST_F(Files, CreateFoldersRefusesAFileInTheWay) {
  writeTestFile(at("plain"), "x");
  // The file stands once as the last component and once as a parent. The path of "plain" is also
  // the beginning of "plain/below", so a message naming either one passes.
  for (const std::string name : {"plain", "plain/below"}) {
    auto made = createFolders(textAt(name));
    ASSERT_FALSE(made) << name;
    EXPECT_NE(made.error().message.find(textAt("plain")), std::string::npos) << made.error().message;
  }
  // Refusing must not clear the way by removing the file.
  EXPECT_TRUE(fs::is_regular_file(at("plain")));
}

TEST_F(Files, NamesAreUtf8OnEverySystem) {
  const std::string folder = "Данные игры";
  const std::string file = folder + "/файл №1.txt";
  ASSERT_TRUE(createFolders(textAt(folder)));
  ASSERT_TRUE(writeFileInPlace(textAt(file), "содержимое"));
  // Read back through std::filesystem rather than the file layer, so an encoding mistake made
  // alike in writing and reading would still show.
  EXPECT_EQ(readFile(at(file)), "содержимое");

  auto names = listFolder(textAt(folder));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"файл №1.txt"});
  auto info = fileInfo(textAt(file));
  ASSERT_TRUE(info);
  // Sizes count bytes, not letters: ten Cyrillic letters take 20 bytes in UTF-8.
  EXPECT_EQ(info->size, static_cast<std::int64_t>(std::string("содержимое").size()));
}

TEST_F(Files, TemporaryFileIsNewEmptyAndNamedByPrefix) {
  writeTestFile(at("existing"), "x");
  auto first = TemporaryFile::create(text(folder_.path()), ".halvek-");
  auto second = TemporaryFile::create(text(folder_.path()), ".halvek-");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(first->path(), second->path());
  for (const auto* file : {&*first, &*second}) {
    auto path = fromText(file->path());
    // The temporary file has to be in the folder asked for: a rename cannot cross file systems,
    // and commitAs relies on one.
    EXPECT_EQ(path.parent_path(), folder_.path());
    auto name = text(path.filename());
    ASSERT_TRUE(name.starts_with(".halvek-")) << name;
    // The prefix ".halvek-" is 8 characters long; everything after it must be decimal digits.
    auto digits = name.substr(8);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(fs::file_size(path), 0u);
#ifndef _WIN32
    EXPECT_EQ(permissionsOf(path), fs::perms::owner_read | fs::perms::owner_write);
#endif
  }
  // "existing" plus the two temporary files.
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(Files, TemporaryFileIsRemovedUnlessCommitted) {
  {
    auto file = TemporaryFile::create(text(folder_.path()), ".halvek-");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes("abandoned")));
    // A move hands the file over; only the last owner removes it.
    TemporaryFile moved = std::move(*file);
    ASSERT_TRUE(fs::exists(fromText(moved.path())));
  }
  {
    auto file = TemporaryFile::create(text(folder_.path()), ".halvek-");
    ASSERT_TRUE(file);
    // Closing is not committing: the file must still be removed when its owner goes out of scope.
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(file->close()) << "closing twice is harmless";
  }
  // Looked at only after both blocks have ended, since removal happens in the destructors. The
  // first file was still open then, the second already closed.
  EXPECT_TRUE(entries().empty());
}

TEST_F(Files, CommitReplacesTheTarget) {
  // The old content is longer on purpose: overwriting it in place without truncating would leave
  // its tail behind "new content".
  writeTestFile(at("Main.exe"), "old content, longer than the new");
  {
    auto file = TemporaryFile::create(text(folder_.path()), ".halvek-");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes("new ")));
    ASSERT_TRUE(file->write(bytes("content")));
    ASSERT_TRUE(file->close());
    // A new temporary file has mode 0600, so the 0700 found on the target below can only come from
    // this call surviving the rename.
    ASSERT_TRUE(file->setMode(0700));
    auto committed = file->commitAs(textAt("Main.exe"));
    ASSERT_TRUE(committed) << committed.error().message;
  }  // the destructor must leave the committed file alone
  EXPECT_EQ(readFile(at("Main.exe")), "new content");
  EXPECT_EQ(entries(), std::set<std::string>{"Main.exe"});
#ifndef _WIN32
  EXPECT_EQ(permissionsOf(at("Main.exe")), fs::perms::owner_all);
#endif
}

TEST_F(Files, CommitOpenFileClosesItFirst) {
  auto file = TemporaryFile::create(text(folder_.path()), ".halvek-");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(bytes("still open")));
  // No close() before this: commitAs has to close the file itself, with the written bytes intact.
  ASSERT_TRUE(file->commitAs(textAt("target")));
  EXPECT_EQ(readFile(at("target")), "still open");
}

TEST_F(Files, CommitOntoAFolderFailsAndLeavesNothingBehind) {
  // The folder is not empty, so no system can replace it by a rename.
  fs::create_directories(at("Main.exe/inside"));
  {
    auto file = TemporaryFile::create(text(folder_.path()), ".halvek-");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes("x")));
    auto committed = file->commitAs(textAt("Main.exe"));
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().message.find(textAt("Main.exe")), std::string::npos) << committed.error().message;
  }
  // After a failed commit the object still owns its temporary file, and the end of the block
  // removed it. entries() sees the top level only, so the inner folder is checked separately.
  EXPECT_EQ(entries(), std::set<std::string>{"Main.exe"});
  EXPECT_TRUE(fs::is_directory(at("Main.exe/inside")));
}

TEST_F(Files, ADurableGroupClosesItsFilesAndFlushesThemForTheirRename) {
  fs::create_directories(at("Data"));
  DurableGroup group;
  std::vector<TemporaryFile> files;
  // The empty name stands for the test folder itself, so the group spans two folders.
  for (const std::string folder : {"", "Data"}) {
    for (int i = 0; i < 3; ++i) {
      auto file = TemporaryFile::create(textAt(folder), ".halvek-");
      ASSERT_TRUE(file) << file.error().message;
      ASSERT_TRUE(file->write(bytes(folder + "content " + std::to_string(i))));
      ASSERT_TRUE(group.close(*file));
      EXPECT_FALSE(file->write(bytes("more"))) << "closed by the group";
      EXPECT_TRUE(group.close(*file)) << "closing twice is harmless";
      // The object moves after the group has closed it, and may move again when the vector grows.
      // The flush below must therefore not depend on the address the group saw.
      files.push_back(std::move(*file));
    }
  }
  // Flushed before the renames, so that a target name never leads to content that has not reached
  // the disk.
  auto flushed = group.flush();
  ASSERT_TRUE(flushed) << flushed.error().message;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Files 0 to 2 came from the top folder and 3 to 5 from Data: i = 4 gives "Data/f1".
    const std::string target = (i < 3 ? "" : "Data/") + std::string("f") + std::to_string(i % 3);
    ASSERT_TRUE(files[i].commitAs(textAt(target)));
  }
  // Destroys the committed objects before the checks, which must leave the renamed files in place.
  files.clear();
  EXPECT_EQ(readFile(at("f2")), "content 2");
  // The content starts with the folder name without a separator, so equal numbers in the two
  // folders cannot be mixed up unnoticed.
  EXPECT_EQ(readFile(at("Data/f0")), "Datacontent 0");
  EXPECT_EQ(entries(), (std::set<std::string>{"Data", "f0", "f1", "f2"}));
  EXPECT_TRUE(group.flush()) << "a flush with nothing new is fine";
}

// A leftover is taken over or removed only when it is a plain file known by
// its one name in the folder: a hard link, a symbolic link of the host (which
// wine shows as the file it leads to) or one to a folder leaves what it
// leads to, outside the folder, as it was, and stays itself.
TEST_F(Files, ALinkNamedLikeALeftoverIsNeitherTakenOverNorRemoved) {
  fs::create_directories(at("client"));
  struct Case {
    const char* what;
    std::function<void(const fs::path& target, const fs::path& link)> make;
  };
  // std::function lets plain helpers and the lambda share one table. The lambda links to the
  // target's parent, so the link leads to a folder.
  const Case cases[] = {
      {"a hard link", halvek::testing::makeHardLink},
      {"a symbolic link", halvek::testing::makeHostSymlink},
      {"a link to a folder",
       [](const fs::path& target, const fs::path& link) { halvek::testing::makeHostSymlink(target.parent_path(), link); }},
  };
  int unique = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file of its own each time, known by one name until the link is made.
    const std::string outside = "outside/folder" + std::to_string(++unique);
    fs::create_directories(at(outside));
    writeTestFile(at(outside + "/save.dat"), "the player's own");
    // The number keeps the names apart, as the link of each earlier case is expected to stay in
    // the folder.
    const fs::path link = at("client") / (".halvek-0123456789abcdef-" + std::to_string(unique));
    c.make(at(outside + "/save.dat"), link);
    auto taken = TemporaryFile::takeOver(text(link));
    // Two answers in one: the outer result says that nothing failed, the inner one that the link
    // was not taken.
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_FALSE(*taken);
    auto removed = removeUnheldTemporary(text(link));
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_FALSE(*removed);
    std::error_code error;
    // symlink_status looks at the link itself; exists(link) alone would answer for what it leads
    // to.
    EXPECT_TRUE(fs::exists(fs::symlink_status(link, error)));
    EXPECT_EQ(readFile(at(outside + "/save.dat")), "the player's own");
  }
  // A plain leftover beside them is taken over, and one no one holds is removed.
  writeTestFile(at("client/.halvek-plain-1"), "kept bytes");
  auto plain = TemporaryFile::takeOver(textAt("client/.halvek-plain-1"));
  ASSERT_TRUE(plain && *plain);
  // Lets go of the file taken over before the next case.
  plain->reset();
  writeTestFile(at("client/.halvek-plain-2"), "kept bytes");
  auto gone = removeUnheldTemporary(textAt("client/.halvek-plain-2"));
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone);
}

TEST_F(Files, TemporaryFileInAMissingFolderIsAnError) {
  auto file = TemporaryFile::create(textAt("absent"), ".halvek-");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().message.find(textAt("absent")), std::string::npos) << file.error().message;
#ifndef _WIN32
  // The system's text for ENOENT on POSIX; Windows words it differently, so only the path is
  // checked there.
  EXPECT_NE(file.error().message.find("No such file or directory"), std::string::npos) << file.error().message;
#endif
}

TEST_F(Files, RenameReplacesAndRemoveSaysWhetherSomethingWasThere) {
  writeTestFile(at("from"), "moved");
  writeTestFile(at("to"), "replaced");
  ASSERT_TRUE(renameReplacing(textAt("from"), textAt("to")));
  EXPECT_EQ(entries(), std::set<std::string>{"to"});
  EXPECT_EQ(readFile(at("to")), "moved");

  // Our own words, then the system's text.
  auto failed = renameReplacing(textAt("from"), textAt("to"));
  // "from" is gone since the first rename, so the source is missing.
  ASSERT_FALSE(failed);
  const std::string ours = "не удалось переименовать " + textAt("from") + " в " + textAt("to") + ": ";
  EXPECT_TRUE(failed.error().message.starts_with(ours)) << failed.error().message;
  // The system's part varies, so only its presence is checked, by length.
  EXPECT_GT(failed.error().message.size(), ours.size()) << failed.error().message;

  auto removed = removeFile(textAt("to"));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  auto again = removeFile(textAt("to"));
  // Nothing to remove is a success carrying false, not an error.
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(*again);
  EXPECT_TRUE(entries().empty());
}

TEST_F(Files, ListFolderGivesTheNamesOnly) {
  writeTestFile(at("one"), "");
  writeTestFile(at(".hidden"), "");
  fs::create_directory(at("sub"));
  auto names = listFolder(text(folder_.path()));
  ASSERT_TRUE(names);
  // Equality with the exact set also shows that "." and ".." are left out. The order of the names
  // is not promised, hence the sets.
  EXPECT_EQ(std::set<std::string>(names->begin(), names->end()), (std::set<std::string>{"one", ".hidden", "sub"}));

  auto empty = listFolder(textAt("sub"));
  ASSERT_TRUE(empty);
  // An empty folder gives an empty list, while a missing one is an error.
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(listFolder(textAt("absent")));
}

TEST_F(Files, SmallFilesAreWrittenInPlaceAndReadWhole) {
  auto path = textAt("sync-index.json");
  ASSERT_TRUE(writeFileInPlace(path, "a longer first content"));
#ifndef _WIN32
  EXPECT_EQ(permissionsOf(at("sync-index.json")), fs::perms::owner_read | fs::perms::owner_write);
#endif
  // Shorter than the first content, so the old tail must be cut off. The length 7 is given
  // explicitly (5 letters, a zero byte, "x"); without it the string would end at the zero byte.
  ASSERT_TRUE(writeFileInPlace(path, std::string("short\0x", 7)));
  auto content = readEntireFile(path);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, std::string("short\0x", 7));
  // Writing in place leaves no temporary file beside the target.
  EXPECT_EQ(entries(), std::set<std::string>{"sync-index.json"});

  std::string large(300'000, '\0');
  // As 7 is odd, each run of 256 bytes holds every byte value once (i = 37 gives 259, stored as
  // 3). Zero bytes and line ends are among them, so any text-mode conversion would show.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(writeFileInPlace(path, large));
  // value_or turns a failed read into a mismatch instead of an access to a missing value.
  EXPECT_EQ(readEntireFile(path).value_or(""), large);

  auto missing = readEntireFile(textAt("absent"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find(textAt("absent")), std::string::npos);
  // The parent folder is not created on the way.
  EXPECT_FALSE(writeFileInPlace(textAt("absent/file"), "x"));
}

TEST_F(Files, InputFileReadsInChunksToTheEnd) {
  writeTestFile(at("data"), "0123456789");
  auto file = InputFile::open(textAt("data"));
  ASSERT_TRUE(file);
  std::string seen;
  std::uint8_t buffer[4];
  for (;;) {
    auto n = file->read(buffer);
    ASSERT_TRUE(n) << n.error().message;
    // Zero bytes means the end of the file, errors having been caught just before. With full reads
    // the 10 bytes arrive as 4, 4, 2 and then 0.
    if (*n == 0) break;
    EXPECT_LE(*n, sizeof buffer);
    // The count is needed: the buffer has no terminator, and a short read leaves older bytes
    // behind the new ones.
    seen.append(reinterpret_cast<const char*>(buffer), *n);
  }
  EXPECT_EQ(seen, "0123456789");
  EXPECT_FALSE(InputFile::open(textAt("absent")));
}

TEST_F(Files, NewFileIsMadeOnlyWhereNothingIs) {
  auto made = NewFile::create(textAt("new"));
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(made->write(bytes("content")));
  ASSERT_TRUE(made->close());
  EXPECT_EQ(readFile(at("new")), "content");

  fs::create_directory(at("folder"));
  for (const char* taken : {"new", "folder"}) {
    auto again = NewFile::create(textAt(taken));
    ASSERT_FALSE(again) << taken;
    EXPECT_NE(again.error().message.find(textAt(taken)), std::string::npos);
  }
  // The refused attempt must not have truncated the file.
  EXPECT_EQ(readFile(at("new")), "content");
#ifndef _WIN32
  // Not even through a link that leads nowhere.
  fs::create_symlink(at("nowhere"), at("dangling"));
  // Opening with plain O_CREAT would follow the link and create "nowhere", so the link itself has
  // to count as something already there.
  EXPECT_FALSE(NewFile::create(textAt("dangling")));
  EXPECT_FALSE(fs::exists(at("nowhere")));
#endif
}

TEST_F(Files, PositionalFileReadsAtAnyOffset) {
  writeTestFile(at("data"), "0123456789");
  auto file = PositionalFile::open(textAt("data"));
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->size(), 10u);
  std::uint8_t buffer[4];
  // Offset 3 with a 4-byte buffer covers bytes 3 to 6.
  auto n = file->readAt(3, buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *n), "3456");
  n = file->readAt(8, buffer);  // short only at the end
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *n), "89");
  // Far past the end is an empty read, not an error.
  n = file->readAt(1'000'000, buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_FALSE(PositionalFile::open(textAt("absent")));
  // The empty name gives the test folder itself. POSIX lets a folder be opened for reading, so the
  // file layer has to refuse it on its own.
  EXPECT_FALSE(PositionalFile::open(textAt("")));
}

}  // namespace
}  // namespace halvek::platform
