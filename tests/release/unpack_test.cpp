// The strict unpack against archives of other writers and the cases of the
// rules, each archive made by make_fixtures.py.
#include "release/unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/files.h"
#include "support/launcher_process.h"
#include "support/publishing.h"
#include "support/zip_writing.h"

namespace halvek::release {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return testing::fixturePath("zip/" + name); }
// Going through char8_t makes std::filesystem read the bytes as UTF-8 on every platform. A path
// built from a plain char string would be read in the narrow encoding of the system, which on
// Windows need not be UTF-8.
fs::path pathOf(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
// The generic form has "/" between names on Windows too, so the keys made in contentsOf can be
// compared with literals such as "Data/sub/empty.txt".
std::string utf8Of(const fs::path& path) {
  auto text = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}
// The destination in the system's own form, as the launcher passes it.
std::string destinationOf(const testing::TemporaryFolder& folder) {
  auto text = folder.path().u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}
// The destination's name for an archive entry, in the system's own form.
std::string target(const testing::TemporaryFolder& folder, const std::string& name) {
  // make_preferred turns "/" into "\" on Windows and changes nothing on POSIX. TakenNames compares
  // whole error messages, so a path that appears in one has to be spelt the same way on both
  // sides.
  auto path = pathOf(destinationOf(folder) + "/" + name).make_preferred().u8string();
  return std::string(reinterpret_cast<const char*>(path.data()), path.size());
}

// Every regular file below a folder, by its "/"-separated name, with its content;
// folders listed with a trailing "/".
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
  // The map is sorted by name, so two trees compare equal whatever order the file system lists
  // them in.
  std::map<std::string, std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    std::string name = utf8Of(fs::relative(item.path(), folder));
    if (item.is_directory()) {
      // The trailing "/" keeps a folder apart from an empty file of the same name, as both have ""
      // for content. A folder is listed beside its files: Data/a.txt gives the keys "Data/" and
      // "Data/a.txt".
      found[name + "/"] = "";
    } else {
      found[name] = testing::readFile(item.path());
    }
  }
  return found;
}

TEST(Unpack, EveryWritersArchiveGivesTheTreeWithoutEmptyFolders) {
  auto expected = contentsOf(pathOf(fixture("tree")));
  expected.erase("Empty/");
  ASSERT_EQ(expected.count("Data/sub/empty.txt"), 1u);
  const char* archives[] = {"infozip.zip", "infozip-stream.zip", "7z-deflate.zip", "7z-store.zip", "bsdtar.zip",
                            "bsdtar-store.zip", "python-unix.zip", "python-zip64.zip", "python-stream.zip",
                            "infozip-zip64-stream.zip", "zip64-stream-zeros.zip", "eocd-disks-ffff.zip"};
  for (const char* archive : archives) {
    SCOPED_TRACE(archive);
    testing::TemporaryFolder destination;
    auto unpacked = unpack(fixture(archive), destinationOf(destination), "Main.exe");
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    EXPECT_EQ(contentsOf(destination.path()), expected);
  }
}

// Whatever the central directory refuses is refused before the first file is
// written: nothing is left in the destination, whichever entry breaks the rule.
TEST(Unpack, CasesOfTheRules) {
  const std::string invalidPath = "Некорректный путь в ZIP";
  const std::string wrongType = "Неверный тип или размер файла";
  const std::string noExecutable = "Нет исполняемого файла";
  struct Case {
    const char* archive;
    const char* entry;
    std::string error;  // empty: success
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"case-parent-step.zip", "Main.exe", invalidPath, {}, {"Main.exe"}},
      {"case-inner-parent.zip", "Main.exe", invalidPath, {}, {"Main.exe", "Data"}},
      {"case-drive-letter.zip", "Main.exe", invalidPath, {}, {"Main.exe", "C:"}},
      {"case-ends-in-dot.zip", "Main.exe", invalidPath, {}, {"Main.exe", "Data."}},
      {"case-ends-in-space.zip", "Main.exe", invalidPath, {}, {"Main.exe", "Data "}},
      {"case-backslash.zip", "Main.exe", invalidPath, {}, {"Main.exe"}},
      {"case-empty-name.zip", "Main.exe", invalidPath, {}, {"Main.exe"}},
      {"case-absolute.zip", "Main.exe", invalidPath, {}, {"Main.exe"}},
      {"case-device.zip", "Main.exe", invalidPath, {}, {"Main.exe", "Data"}},
      {"case-symlink.zip", "Main.exe", invalidPath, {}, {"Main.exe", "link"}},
      {"case-symlink-folder-name.zip", "Main.exe", invalidPath, {}, {"Main.exe", "link"}},
      {"case-fifo.zip", "Main.exe", wrongType, {}, {"Main.exe", "pipe"}},
      {"case-char-device.zip", "Main.exe", wrongType, {}, {"Main.exe", "tty"}},
      {"case-block-device.zip", "Main.exe", wrongType, {}, {"Main.exe", "disk"}},
      {"case-socket.zip", "Main.exe", wrongType, {}, {"Main.exe", "sock"}},
      // A special entry whose name ends in "/" is a folder first, and skipped.
      {"case-special-folder-name.zip", "Main.exe", "", {"Main.exe"}, {"pipe"}},
      {"case-oversize.zip", "Main.exe", wrongType, {}, {"Main.exe", "huge.bin"}},
      // Two files of one name, and a file where a folder is needed: one name on any system.
      {"case-duplicate.zip", "Main.exe", invalidPath, {}, {"Main.exe", "Data"}},
      {"case-invalid-after-error.zip", "Main.exe", invalidPath, {}, {"Main.exe", "Data"}},
      {"case-file-then-folder.zip", "Main.exe", invalidPath, {}, {"Main.exe", "Data"}},
      {"case-many-duplicate.zip", "Main.exe", invalidPath, {}, {"Main.exe", "Data"}},
      {"case-folder-then-file.zip", "Main.exe", "", {"Data/a.txt", "Main.exe"}, {"Empty"}},
      {"case-case-differs.zip", "game/Main.exe", noExecutable, {"Game/Main.exe"}, {}},
      {"case-case-differs.zip", "Game/Main.exe", "", {"Game/Main.exe"}, {}},
      {"case-no-executable.zip", "Main.exe", noExecutable, {"Data/a.txt"}, {}},
      {"case-too-many.zip", "Main.exe", "Слишком много файлов", {}, {"Main.exe"}},
      {"case-most.zip", "Main.exe", "", {"Main.exe"}, {"d0"}},
      {"case-many-files.zip", "Main.exe", "", {"Data/d0/f0.bin", "Data/d0/f399.bin", "Main.exe"}, {}},
      {"fault-stored-crc.zip", "Main.exe", "Main.exe: не совпала контрольная сумма CRC-32", {}, {}},
      {"fault-deflated-shorter.zip", "Main.exe", "Main.exe: данные короче заявленного размера", {}, {}},
      {"fault-method.zip", "Main.exe", "Main.exe: неподдерживаемый метод сжатия 12", {}, {"Main.exe"}},
      // A file that fails while the threads write: what they wrote from it on is
      // removed, and the order's first failure is the one returned.
      {"case-many-bad-crc.zip", "Main.exe", "Data/d6/f300.bin: не совпала контрольная сумма CRC-32",
       {"Data/d0/f7.bin", "Data/d5/f299.bin"}, {"Data/d0/f301.bin", "Data/d0/f399.bin", "Main.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.entry);
    testing::TemporaryFolder destination;
    auto unpacked = unpack(fixture(c.archive), destinationOf(destination), c.entry);
    if (c.error.empty()) {
      EXPECT_TRUE(unpacked) << unpacked.error().message;
    } else {
      ASSERT_FALSE(unpacked);
      EXPECT_EQ(unpacked.error().message, c.error);
    }
    for (const auto& name : c.present) EXPECT_TRUE(fs::is_regular_file(pathOf(target(destination, name)))) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(fs::exists(pathOf(target(destination, name)))) << name;
  }
}

// The publisher's name rule, held by the unpack in both builds: each name in
// an otherwise good archive, after files that would have been written first.
TEST(Unpack, NamesThePublisherRefusesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // after Main.exe and Data/a.txt
    bool refused;
  };
  const Case cases[] = {
      {"less-than", {"Data/a<b.txt"}, true},
      {"greater-than", {"Data/a>b.txt"}, true},
      {"bar", {"Data/a|b.txt"}, true},
      {"question mark", {"Data/a?.txt"}, true},
      {"asterisk", {"Data/*.txt"}, true},
      {"double quote", {"Data/\"a\".txt"}, true},
      {"U+0001", {"Data/\x01.txt"}, true},
      {"U+001F", {"Data/a\x1f"}, true},
      {"DEL", {"Data/a\x7f.txt"}, true},
      {"C1 control U+0085", {"Data/a\xc2\x85.txt"}, true},
      {"in a folder's name", {"Da?ta/b.txt"}, true},
      {"CP866", {"Data/\x8f\xe0\xa8\xa2\xa5\xe2.txt"}, true},
      {"KOI8-R", {"Data/\xf0\xd2\xc9\xd7\xc5\xd4.txt"}, true},
      {"overlong slash", {"Data/\xc0\xaf"}, true},
      {"encoded surrogate", {"Data/\xed\xa0\x80"}, true},
      {"letter case only", {"Data/A.TXT"}, true},
      {"letter case of a folder and a file", {"data"}, true},
      {"Cyrillic letter case", {"Data/Шрифт.txt", "Data/шрифт.txt"}, true},
      {"the Kelvin sign folds to k", {"Data/k.txt", "Data/\xe2\x84\xaa.txt"}, true},
      {"the same name twice", {"Data/a.txt"}, true},
      // Accepted: folders that differ only in letter case are one folder on Windows.
      {"folders differing in letter case", {"DATA/b.txt"}, false},
      {"Cyrillic", {"Data/Шрифт.txt"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<testing::ZipMember> members{{"Main.exe", "MZ"}, {"Data/a.txt", "a"}};
    for (const auto& name : c.names) members.push_back({name, "x"});
    testing::TemporaryFolder source;
    testing::writeFile(source.path(), "names.zip", testing::storedZip(members));
    testing::TemporaryFolder destination;
    const auto archive = (source.path() / "names.zip").u8string();
    auto unpacked = unpack(std::string(reinterpret_cast<const char*>(archive.data()), archive.size()),
                           destinationOf(destination), "Main.exe");
    if (!c.refused) {
      EXPECT_TRUE(unpacked) << unpacked.error().message;
      continue;
    }
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().message, "Некорректный путь в ZIP");
    EXPECT_TRUE(fs::is_empty(destination.path()));
  }
}

TEST(Unpack, ManyFilesKeepTheirContent) {
  testing::TemporaryFolder destination;
  auto unpacked = unpack(fixture("case-many-files.zip"), destinationOf(destination), "Main.exe");
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  for (int i = 0; i < 400; ++i) {
    auto name = "Data/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
    // Length and fill byte both follow from the number, so exchanged contents show up. File 300 is
    // Data/d6/f300.bin with 20300 bytes of value 49; files 0 and 251 share the fill byte 0 but
    // differ in length, 20000 against 20251.
    ASSERT_EQ(testing::readFile(pathOf(target(destination, name))), std::string(20'000 + i, static_cast<char>(i % 251)))
        << name;
  }
}

// Written on several threads or one after another, an archive leaves the same
// tree: where the first file fails while others are being written, what the
// others made (files and the folders only they needed) goes again.
TEST(Unpack, ThreadsLeaveTheTreeTheOrderLeaves) {
  std::vector<testing::ZipMember> members{{"Main.exe", "MZ main"}};
  members[0].descriptor = true;
  for (int i = 0; i < 12; ++i) members.push_back({"Data/d" + std::to_string(i % 3) + "/f" + std::to_string(i), "x"});
  members.push_back({"fonts/f.ttf", "font"});
  auto layout = testing::zipLayout(members);
  // The first entry's descriptor names another CRC-32: found only after its data.
  const std::size_t descriptor = layout.data[0] + members[0].content.size();
  testing::put32At(layout.bytes, descriptor + 4, testing::get32At(layout.bytes, descriptor + 4) ^ 1);
  testing::TemporaryFolder source;
  testing::writeFile(source.path(), "threads.zip", layout.bytes);
  const auto archive = (source.path() / "threads.zip").u8string();
  const std::string archivePath(reinterpret_cast<const char*>(archive.data()), archive.size());

  testing::TemporaryFolder inOrder;
  auto first = unpack(archivePath, destinationOf(inOrder), "Main.exe", {.workers = 1});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "Main.exe: неверный дескриптор данных");
  const auto expected = contentsOf(inOrder.path());
  EXPECT_EQ(expected.count("Data/"), 0u);
  for (int run = 0; run < 5; ++run) {
    testing::TemporaryFolder threaded;
    auto again = unpack(archivePath, destinationOf(threaded), "Main.exe",
                        {.workers = 4, .threadsFromFiles = 2, .threadsFromBytes = 0});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, first.error().message);
    EXPECT_EQ(contentsOf(threaded.path()), expected);
  }
}

// A folder from a Windows host may be named without the trailing slash: its
// attribute alone makes it one, and the files below it are written.
TEST(Unpack, NtfsFolderWithoutSlash) {
  testing::ZipMember folder{"Data", ""};
  folder.host = 10;
  folder.dosAttributes = 0x10;
  testing::TemporaryFolder source;
  testing::writeFile(source.path(), "ntfs.zip",
                     testing::storedZip({folder, {"Data/a.txt", "a"}, {"Main.exe", "MZ"}}));
  testing::TemporaryFolder destination;
  auto archive = (source.path() / "ntfs.zip").u8string();
  auto unpacked = unpack(std::string(reinterpret_cast<const char*>(archive.data()), archive.size()),
                         destinationOf(destination), "Main.exe");
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  EXPECT_EQ(contentsOf(destination.path()),
            (std::map<std::string, std::string>{{"Data/", ""}, {"Data/a.txt", "a"}, {"Main.exe", "MZ"}}));
}

}  // namespace
}  // namespace halvek::release
