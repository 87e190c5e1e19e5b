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
fs::path pathOf(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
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
  auto path = pathOf(destinationOf(folder) + "/" + name).make_preferred().u8string();
  return std::string(reinterpret_cast<const char*>(path.data()), path.size());
}

// Every regular file below a folder, by its "/"-separated name, with its content;
// folders listed with a trailing "/".
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    std::string name = utf8Of(fs::relative(item.path(), folder));
    if (item.is_directory()) {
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
                            "bsdtar-store.zip", "python-unix.zip", "python-zip64.zip", "python-stream.zip"};
  for (const char* archive : archives) {
    SCOPED_TRACE(archive);
    testing::TemporaryFolder destination;
    auto unpacked = unpack(fixture(archive), destinationOf(destination), "Main.exe");
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    EXPECT_EQ(contentsOf(destination.path()), expected);
  }
}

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
      {"case-parent-step.zip", "Main.exe", invalidPath, {"Main.exe"}, {}},
      {"case-inner-parent.zip", "Main.exe", invalidPath, {}, {"Data"}},
      {"case-drive-letter.zip", "Main.exe", invalidPath, {}, {"C:"}},
      {"case-ends-in-dot.zip", "Main.exe", invalidPath, {}, {"Data."}},
      {"case-ends-in-space.zip", "Main.exe", invalidPath, {}, {"Data "}},
      {"case-backslash.zip", "Main.exe", invalidPath, {}, {}},
      {"case-empty-name.zip", "Main.exe", invalidPath, {}, {}},
      {"case-absolute.zip", "Main.exe", invalidPath, {}, {}},
      {"case-device.zip", "Main.exe", invalidPath, {}, {"Data"}},
      {"case-symlink.zip", "Main.exe", invalidPath, {"Main.exe"}, {"link"}},
      {"case-symlink-folder-name.zip", "Main.exe", invalidPath, {}, {"link"}},
      {"case-fifo.zip", "Main.exe", wrongType, {"Main.exe"}, {"pipe"}},
      {"case-char-device.zip", "Main.exe", wrongType, {}, {"tty"}},
      {"case-block-device.zip", "Main.exe", wrongType, {}, {"disk"}},
      {"case-socket.zip", "Main.exe", wrongType, {}, {"sock"}},
      // A special entry whose name ends in "/" is a folder first, and skipped.
      {"case-special-folder-name.zip", "Main.exe", "", {"Main.exe"}, {"pipe"}},
      {"case-oversize.zip", "Main.exe", wrongType, {"Main.exe"}, {"huge.bin"}},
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

TEST(Unpack, ManyFilesKeepTheirContent) {
  testing::TemporaryFolder destination;
  auto unpacked = unpack(fixture("case-many-files.zip"), destinationOf(destination), "Main.exe");
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  for (int i = 0; i < 400; ++i) {
    auto name = "Data/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
    ASSERT_EQ(testing::readFile(pathOf(target(destination, name))), std::string(20'000 + i, static_cast<char>(i % 251)))
        << name;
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

// Where a name is taken, the error is the system's for making that file, and
// the first such failure in the archive's order is the one returned, before
// the refusal of a later entry; nothing after it is left written.
TEST(Unpack, TakenNamesGiveThePlatformsErrorInTheArchivesOrder) {
  struct Case {
    const char* archive;
    std::string failing;  // the entry whose file cannot be made
    bool folderInTheWay;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"case-duplicate.zip", "Data/a.txt", false, {}},
      {"case-invalid-after-error.zip", "Data/a.txt", false, {}},
      {"case-file-then-folder.zip", "Data/a.txt", true, {}},
      {"case-many-duplicate.zip", "Data/d0/f7.bin", false, {"Data/d0/f301.bin", "Data/d0/f399.bin", "Main.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    testing::TemporaryFolder destination;
    auto unpacked = unpack(fixture(c.archive), destinationOf(destination), "Main.exe");
    ASSERT_FALSE(unpacked);
    // What the platform says now for the same step.
    std::string failingPath = target(destination, c.failing);
    std::string expected;
    if (c.folderInTheWay) {
      auto made = platform::createFolders(failingPath.substr(0, failingPath.find_last_of("/\\")), 0700);
      ASSERT_FALSE(made);
      expected = made.error().message;
    } else {
      auto again = platform::NewFile::create(failingPath);
      ASSERT_FALSE(again);
      expected = again.error().message;
    }
    EXPECT_EQ(unpacked.error().message, expected);
    for (const auto& name : c.absent) EXPECT_FALSE(fs::exists(pathOf(target(destination, name)))) << name;
  }
}

}  // namespace
}  // namespace halvek::release
