// Paths past MAX_PATH: the extended-length names the file calls are given,
// every file call below a deep folder, and the manifest that makes the
// launchers long-path aware for the system's own path handling as well.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "platform/files.h"
#include "platform/windows/wide.h"
#include "support/launcher_process.h"

namespace halvek::platform::windows {
namespace {

// The process's current folder for one scope.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder) {
    previous_.resize(::GetCurrentDirectoryW(0, nullptr));
    previous_.resize(::GetCurrentDirectoryW(static_cast<DWORD>(previous_.size()), previous_.data()));
    ok_ = ::SetCurrentDirectoryW(folder.wstring().c_str()) != 0;
  }
  ~CurrentFolder() { ::SetCurrentDirectoryW(previous_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::wstring previous_;
  bool ok_ = false;
};

TEST(FileSystemPath, NamesTheSameFileInExtendedForm) {
  halvek::testing::TemporaryFolder temporary;
  CurrentFolder here(temporary.path());
  ASSERT_TRUE(here.ok());
  std::wstring current(MAX_PATH, L'\0');
  current.resize(::GetCurrentDirectoryW(MAX_PATH, current.data()));
  const std::wstring parent = current.substr(0, current.rfind(L'\\'));
  const std::string longName(120, 'x');
  const std::wstring wideLongName(120, L'x');
  const std::pair<std::string, std::wstring> cases[] = {
      {"C:\\Games\\Halvek", L"\\\\?\\C:\\Games\\Halvek"},
      {"C:\\", L"\\\\?\\C:\\"},
      // In the extended form "/", "." and ".." are plain characters: resolved first.
      {"C:/Games/./old/../Halvek/", L"\\\\?\\C:\\Games\\Halvek\\"},
      // ... as are trailing dots and spaces, which a plain path drops.
      {"C:\\Games\\Halvek. .", L"\\\\?\\C:\\Games\\Halvek"},
      {"C:\\Игры\\Профиль", L"\\\\?\\C:\\Игры\\Профиль"},
      {"C:\\" + longName + "\\" + longName + "\\..\\" + longName + "\\" + longName + "\\client.bin",
       L"\\\\?\\C:\\" + wideLongName + L"\\" + wideLongName + L"\\" + wideLongName + L"\\client.bin"},
      {"\\\\server\\share\\Games\\Halvek", L"\\\\?\\UNC\\server\\share\\Games\\Halvek"},
      {"//server/share/Games/../Halvek", L"\\\\?\\UNC\\server\\share\\Halvek"},
      {"Halvek\\data", L"\\\\?\\" + current + L"\\Halvek\\data"},
      {"..\\" + longName, L"\\\\?\\" + parent + L"\\" + wideLongName},
      // Given in the system's own forms, or naming a device: left alone.
      {"\\\\?\\C:\\kept\\..\\as given", L"\\\\?\\C:\\kept\\..\\as given"},
      {"\\\\.\\pipe\\halvek", L"\\\\.\\pipe\\halvek"},
      {"NUL", L"\\\\.\\NUL"},
      {"", L""},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(fileSystemPath(given).value_or(L"?"), expected) << given;
  }
}

TEST(LongPaths, EveryFileCallWorksBelowAFolderPastThreeHundredCharacters) {
  halvek::testing::TemporaryFolder temporary;
  const std::string root = narrow(temporary.path().wstring());
  std::string deep = root;
  std::vector<std::string> folders;  // outermost first
  while (widen(deep).size() <= 300) {
    deep += "\\Профиль игрока " + std::to_string(folders.size()) + std::string(40, 'p');
    folders.push_back(deep);
  }
  // Joined with "/" as callers may: no separator in the extended form.
  const std::string first = deep + "/first.txt";
  const std::string client = deep + "/client.bin";
  const std::string content = "содержимое клиента";

  ASSERT_TRUE(createFolders(deep)) << deep;
  auto folder = fileInfo(deep + "\\");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->type, FileType::folder);

  ASSERT_TRUE(writeFileInPlace(first, "первый"));
  ASSERT_TRUE(renameReplacing(first, client));
  auto part = TemporaryFile::create(deep, "client.bin.part-");
  ASSERT_TRUE(part) << part.error().message;
  ASSERT_TRUE(part->write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
  ASSERT_TRUE(part->commitAs(client));  // replaces the renamed file

  auto names = listFolder(deep);
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, std::vector<std::string>{"client.bin"});
  auto info = fileInfo(client);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, FileType::regular);
  EXPECT_EQ(info->size, static_cast<std::int64_t>(content.size()));
  constexpr std::int64_t modified = 1'700'000'000'123'456'700;
  ASSERT_TRUE(setModifiedTime(client, modified));
  auto link = linkInfo(client);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->type, FileType::regular);
  EXPECT_EQ(link->modifiedNanoseconds, modified);
  auto digest = sum(client);
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, base::sha256Text(content));
  EXPECT_EQ(readEntireFile(client), content);

  {
    // The same files by a relative path, itself past MAX_PATH.
    CurrentFolder here(temporary.path());
    ASSERT_TRUE(here.ok());
    const std::string relative = deep.substr(root.size() + 1);
    auto relativeNames = listFolder(relative);
    ASSERT_TRUE(relativeNames) << relativeNames.error().message;
    EXPECT_EQ(*relativeNames, std::vector<std::string>{"client.bin"});
    EXPECT_EQ(sum(relative + "\\client.bin"), base::sha256Text(content));
  }

  EXPECT_EQ(removeFile(client), true);
  EXPECT_EQ(removeFile(client), false);
  auto gone = fileInfo(client);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->type, FileType::missing);
  // Each folder is there by its exact name, and empty once the file is gone.
  for (auto each = folders.rbegin(); each != folders.rend(); ++each) {
    EXPECT_TRUE(::RemoveDirectoryW(fileSystemPath(*each)->c_str())) << *each << ": " << ::GetLastError();
  }
}

// The system's own reading of the manifest, through an activation context
// made from the image's resource, rather than a search of its text.
TEST(Manifest, BothLaunchersAreLongPathAwareAsInvokerForWindows10And11) {
  constexpr GUID windows10{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  for (const std::string& image : {halvek::testing::testkitPath(), halvek::testing::shippedPath()}) {
    SCOPED_TRACE(image);
    const std::wstring path = widen(image);

    HMODULE module =
        ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << ::GetLastError();
    EXPECT_NE(::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr);
    ::FreeLibrary(module);

    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = ::CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << ::GetLastError();

    wchar_t value[16]{};
    SIZE_T written = 0;
    EXPECT_TRUE(::QueryActCtxSettingsW(0, context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                       L"longPathAware", value, std::size(value), &written))
        << ::GetLastError();
    EXPECT_EQ(std::wstring(value), L"true");

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    EXPECT_TRUE(::QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level,
                               sizeof level, nullptr));
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);

    // The layout the system reports since Windows 10 1903 (and wine): each
    // element with its MaxVersionTested, which mingw's header lacks.
    struct Element {
      GUID id;
      ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
      ULONGLONG maxVersionTested;
    };
    struct Compatibility {
      DWORD count;
      Element elements[8];
    } compatibility{};
    SIZE_T size = 0;
    EXPECT_TRUE(::QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, &compatibility,
                               sizeof compatibility, &size));
    EXPECT_EQ(size, offsetof(Compatibility, elements) + compatibility.count * sizeof(Element));
    bool supported = false;
    for (DWORD i = 0; i < std::min<DWORD>(compatibility.count, std::size(compatibility.elements)); ++i) {
      const Element& element = compatibility.elements[i];
      if (element.type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS && element.id == windows10) supported = true;
    }
    EXPECT_TRUE(supported);
    ::ReleaseActCtx(context);
  }
}

}  // namespace
}  // namespace halvek::platform::windows
