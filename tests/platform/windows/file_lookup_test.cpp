// What a lookup that follows links reports on Windows, held against what the
// system says through an open handle to the same thing: files large and
// empty, folders, files others hold open, devices, and names the system
// refuses.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/wide.h"
#include "support/launcher_process.h"

namespace halvek::platform::windows {
namespace {

// The type, size and time of what is at the path, read through a handle.
FileInfo throughHandle(const std::string& path) {
  // Asking only for FILE_READ_ATTRIBUTES with every kind of sharing lets this open succeed beside
  // other handles. CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and since
  // FILE_FLAG_OPEN_REPARSE_POINT is absent, a link is followed to what it names.
  OwnedHandle file(::CreateFileW(fileSystemPath(path)->c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  EXPECT_TRUE(file.valid()) << path << ": " << ::GetLastError();
  BY_HANDLE_FILE_INFORMATION data{};
  EXPECT_TRUE(::GetFileInformationByHandle(file.get(), &data)) << path;
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The time arrives as two 32-bit halves; the union joins them without casting a FILETIME
  // pointer, whose alignment may be too small for a 64-bit read.
  ULARGE_INTEGER ticks{};
  ticks.LowPart = data.ftLastWriteTime.dwLowDateTime;
  ticks.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined:
  // 5 GiB + 7 arrives as high 1 and low 0x40000007. Ticks are 100 ns counted from 1601, so the
  // 1970 epoch is subtracted first and the rest multiplied by 100: ten ticks past the epoch give
  // 1000 ns.
  return FileInfo{
      .type = folder ? FileType::folder : FileType::regular,
      .size = folder ? 0 : static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow),
      .modifiedNanoseconds = (static_cast<std::int64_t>(ticks.QuadPart) - 116'444'736'000'000'000) * 100,
  };
}

// Sets a file's length by moving the end mark, so even the 5 GiB case writes no data. CREATE_NEW
// makes a name already in use a failure. A failed ASSERT leaves only this helper, and the calling
// test runs on.
void makeFile(const std::string& path, std::int64_t size) {
  OwnedHandle file(::CreateFileW(fileSystemPath(path)->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.valid()) << path;
  LARGE_INTEGER end{};
  end.QuadPart = size;
  ASSERT_TRUE(::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(::SetEndOfFile(file.get()));
}

TEST(FileLookup, AgreesWithTheHandleToTheSameThing) {
  halvek::testing::TemporaryFolder temporary;
  const std::string root = narrow(temporary.path().wstring());
  // 100 ns ticks, the resolution Windows keeps: the conversion is checked to the last digit.
  constexpr std::int64_t modified = 1'614'834'367'123'456'700;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string lookedUp;  // the path looked up, when not the one made
    FileType type;
    std::int64_t size;
  };
  const Case cases[] = {
      {"small.bin", [](const std::string& p) { makeFile(p, 3); }, "", FileType::regular, 3},
      {"empty.bin", [](const std::string& p) { makeFile(p, 0); }, "", FileType::regular, 0},
      // Past 4 GiB the size's high half counts (made sparse: nothing written).
      {"large.bin", [](const std::string& p) { makeFile(p, (std::int64_t{5} << 30) + 7); }, "", FileType::regular,
       (std::int64_t{5} << 30) + 7},
      {"Папка", [](const std::string& p) { ASSERT_TRUE(::CreateDirectoryW(fileSystemPath(p)->c_str(), nullptr)); },
       "", FileType::folder, 0},
      {"trailing", [](const std::string& p) { ASSERT_TRUE(::CreateDirectoryW(fileSystemPath(p)->c_str(), nullptr)); },
       root + "\\trailing\\", FileType::folder, 0},
      {"mixed", [](const std::string& p) { makeFile(p, 9); }, root + "/./mixed", FileType::regular, 9},
  };
  for (const auto& each : cases) {
    const std::string path = root + "\\" + each.name;
    each.make(path);
    // The time is set once the item is complete, since making it stamps a time of its own, and
    // before both lookups, so that they read the same value.
    ASSERT_TRUE(setModifiedTime(path, modified)) << each.name;
    // An item is always made and stamped under its plain path; "trailing" and "mixed" are then
    // looked up by another spelling, such as root + "/./mixed", which must reach the same thing.
    const std::string lookedUp = each.lookedUp.empty() ? path : each.lookedUp;
    auto info = fileInfo(lookedUp);
    ASSERT_TRUE(info) << each.name << ": " << info.error().message;
    EXPECT_EQ(info->type, each.type) << each.name;
    EXPECT_EQ(info->size, each.size) << each.name;
    EXPECT_EQ(info->modifiedNanoseconds, modified) << each.name;
    // The handle opens the plain path even when the lookup used another spelling. Both results are
    // thus tied to one item, and the table's fixed values keep the two from agreeing on a wrong
    // answer.
    const FileInfo reference = throughHandle(path);
    EXPECT_EQ(info->type, reference.type) << each.name;
    EXPECT_EQ(info->size, reference.size) << each.name;
    EXPECT_EQ(info->modifiedNanoseconds, reference.modifiedNanoseconds) << each.name;
  }
}

TEST(FileLookup, SeesAFileThatAnotherHoldsOpenWithoutSharing) {
  halvek::testing::TemporaryFolder temporary;
  const std::string path = narrow(temporary.path().wstring()) + "\\held.bin";
  makeFile(path, 42);
  // A share mode of 0 makes any other open that asks to read or write the data fail with a sharing
  // violation while this handle lives. The lookup below must therefore manage without such access.
  OwnedHandle held(::CreateFileW(fileSystemPath(path)->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid());
  auto info = fileInfo(path);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->type, FileType::regular);
  EXPECT_EQ(info->size, 42);
}

TEST(FileLookup, DeviceIsNeitherFileNorFolder) {
  // The bare name has to be recognised as a device by itself, while the second spelling already
  // names the device namespace. Either way the lookup succeeds with its own type instead of
  // failing.
  for (const char* device : {"NUL", "\\\\.\\NUL"}) {
    auto info = fileInfo(device);
    ASSERT_TRUE(info) << device << ": " << info.error().message;
    EXPECT_EQ(info->type, FileType::other) << device;
  }
}

TEST(FileLookup, ANameTheSystemRefusesIsAnErrorNamingThePath) {
  halvek::testing::TemporaryFolder temporary;
  // Windows reserves <, > and | in file names, so this name is invalid, not merely absent. The
  // difference matters because fileInfo reports an absent file as a success of type missing.
  const std::string path = narrow(temporary.path().wstring()) + "\\bad<name>|";
  auto info = fileInfo(path);
  ASSERT_FALSE(info) << static_cast<int>(info->type);
  EXPECT_TRUE(info.error().message.starts_with(path + ": ")) << info.error().message;
  // The 2 covers the ": " after the path, so a message that ends there fails the check.
  EXPECT_GT(info.error().message.size(), path.size() + 2) << "the system's own text follows";
}

}  // namespace
}  // namespace halvek::platform::windows
