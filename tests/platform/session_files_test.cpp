// What an install keeps of its own in the release folder: a lock file that
// tells a running install from a dead one, named files and folders, and the
// removal of a whole folder tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#include "platform/file_lock.h"
#include "platform/files.h"
#include "support/launcher_process.h"

namespace halvek::platform {
namespace {

namespace fs = std::filesystem;

// u8string() yields UTF-8 whatever the native path encoding, but as char8_t units that do not
// convert to std::string, so they are copied over one by one.
std::string text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

TEST(LockFile, AHeldLockIsNotTakenOverAndItsFileGoesWithIt) {
  testing::TemporaryFolder folder;
  std::string path;
  {
    auto lock = LockFile::create(text(folder.path()), "lock-");
    ASSERT_TRUE(lock) << lock.error().message;
    path = lock->path();
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("lock-"));
    EXPECT_TRUE(fs::exists(path));
    // The lock is held by this very process, and that still counts as held: the call succeeds with
    // an empty optional, and an error is kept for real failures.
    auto taken = LockFile::takeOver(path);
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_FALSE(taken->has_value());
    // The move hands the file over without removing it. At the end of the block moved is destroyed
    // before lock, and by then the file must be gone.
    LockFile moved = std::move(*lock);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  // A missing file gives the same empty optional as a held one, so a caller cannot tell the two
  // apart from this result.
  auto gone = LockFile::takeOver(path);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST(LockFile, AFreeLockFileIsTakenOverAndRemoved) {
  testing::TemporaryFolder folder;
  const fs::path path = folder.path() / "lock-7";
  // The stream closes at once, leaving a lock file that nobody holds, as a dead install would.
  std::ofstream(path) << "";
  {
    auto taken = LockFile::takeOver(text(path));
    ASSERT_TRUE(taken) << taken.error().message;
    ASSERT_TRUE(taken->has_value());
    auto again = LockFile::takeOver(text(path));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(SessionFiles, NamedFilesAndFoldersAreNewOnly) {
  testing::TemporaryFolder folder;
  const std::string state = text(folder.path() / "state-1");
  {
    auto file = TemporaryFile::createNamed(state);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->path(), state);
    EXPECT_FALSE(TemporaryFile::createNamed(state));
  }
  EXPECT_FALSE(fs::exists(state));  // not committed
  const std::string client = text(folder.path() / "client-1");
  ASSERT_TRUE(createFolder(client));
  EXPECT_FALSE(createFolder(client));
  EXPECT_FALSE(createFolder(text(folder.path() / "missing" / "client-2")));
}

#ifdef _WIN32
// A junction, as mklink /J makes one: a folder whose mount-point reparse data
// names the target in the native form.
std::string makeJunction(const fs::path& link, const fs::path& target) {
  std::error_code failed;
  if (!fs::create_directory(link, failed)) return "no folder for the junction: " + failed.message();
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring print = fs::absolute(target).wstring();
  const std::size_t pathBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(16 + pathBytes);
  auto put16 = [&](std::size_t at, std::size_t value) {
    buffer[at] = static_cast<std::uint8_t>(value & 0xFF);
    buffer[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, 8 + pathBytes);                                       // the data after the header
  put16(8, 0);                                                   // the substitute name's offset
  put16(10, substitute.size() * sizeof(wchar_t));                // and length, in bytes
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));          // the print name's offset
  put16(14, print.size() * sizeof(wchar_t));                     // and length
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    return "the junction's folder cannot be opened: " + std::to_string(::GetLastError());
  }
  DWORD returned = 0;
  const BOOL set = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  const DWORD code = ::GetLastError();
  ::CloseHandle(folder);
  if (!set) {
    fs::remove(link, failed);
    return "FSCTL_SET_REPARSE_POINT fails with " + std::to_string(code);
  }
  return "";
}
#endif

// A link to a folder, as each system makes one: a symbolic link; on Windows
// also a junction, which needs no privilege. Empty when the system (or wine)
// cannot make the kind; the reason is kept for the skip.
struct LinkKind {
  std::string name;
  std::function<std::string(const fs::path& link, const fs::path& target)> make;  // "" when made
};

std::vector<LinkKind> linkKinds() {
#ifdef _WIN32
  return {
      {"symbolic link",
       [](const fs::path& link, const fs::path& target) -> std::string {
         constexpr DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
         if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return "";
         return "CreateSymbolicLinkW fails with " + std::to_string(::GetLastError());
       }},
      {"junction", [](const fs::path& link, const fs::path& target) { return makeJunction(link, target); }},
  };
#else
  return {{"symbolic link", [](const fs::path& link, const fs::path& target) -> std::string {
             std::error_code failed;
             fs::create_directory_symlink(target, link, failed);
             return failed ? failed.message() : "";
           }}};
#endif
}

TEST(SessionFiles, RemoveTreeTakesEverything) {
  testing::TemporaryFolder folder;
  const fs::path tree = folder.path() / "client-1";
  fs::create_directories(tree / "Game" / "Data" / "World");
  std::ofstream(tree / "Game" / "Main.exe") << "exe";
  std::ofstream(tree / "Game" / "Data" / "World" / "a.att") << "a";
  auto removed = removeTree(text(tree));
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(removeTree(text(tree)));  // nothing there is fine
  std::ofstream(folder.path() / "file") << "f";
  EXPECT_TRUE(removeTree(text(folder.path() / "file")));
  EXPECT_FALSE(fs::exists(folder.path() / "file"));
  EXPECT_TRUE(removeTree(text(folder.path() / "missing" / "deeper")));
}

// Whatever is swapped in while the removal runs is looked up in a folder
// already open and never followed: the same as a link that is there from the
// start, inside the tree or at its very path. What a link leads to stays.
TEST(SessionFiles, RemoveTreeRemovesLinksAsLinksAndNeverWhatTheyLeadTo) {
  std::vector<std::string> unsupported;
  for (const LinkKind& kind : linkKinds()) {
    SCOPED_TRACE(kind.name);
    testing::TemporaryFolder folder;
    const fs::path outside = folder.path() / "Documents";
    fs::create_directories(outside / "inner");
    std::ofstream(outside / "kept") << "kept";
    std::ofstream(outside / "inner" / "kept") << "kept";
    const fs::path tree = folder.path() / "client-1";
    fs::create_directories(tree / "Game" / "Data");
    std::ofstream(tree / "Game" / "Data" / "a.att") << "a";
    if (std::string failed = kind.make(tree / "Game" / "Data" / "home", outside); !failed.empty()) {
      unsupported.push_back(kind.name + ": " + failed);
      continue;
    }
    ASSERT_TRUE(kind.make(tree / "Game" / "home", outside).empty());
    ASSERT_TRUE(kind.make(folder.path() / "client-2", outside).empty());

    auto removed = removeTree(text(tree));
    EXPECT_TRUE(removed) << removed.error().message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    removed = removeTree(text(folder.path() / "client-2"));
    EXPECT_TRUE(removed) << removed.error().message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / "client-2")));
    EXPECT_EQ(testing::readFile(outside / "kept"), "kept");
    EXPECT_EQ(testing::readFile(outside / "inner" / "kept"), "kept");
  }
  if (unsupported.size() == linkKinds().size()) {
    std::string reasons;
    for (const std::string& reason : unsupported) reasons += reason + "; ";
    GTEST_SKIP() << "no kind of folder link can be made here: " << reasons;
  }
  for (const std::string& reason : unsupported) std::cout << "not tested, " << reason << "\n";
}

}  // namespace
}  // namespace halvek::platform
