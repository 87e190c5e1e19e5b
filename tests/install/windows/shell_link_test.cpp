// The shortcut through the system's shell-link component: the shortcuts are
// made and read back here with the component itself, on a desktop of the
// test's own.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/paths.h"
#include "install/shortcut.h"
#include "platform/files.h"
#include "platform/windows/shell_procedures.h"
#include "platform/windows/wide.h"
#include "support/launcher_process.h"
#include "install/test_desktop.h"
#include "base/case_fold.h"

namespace halvek::install {
namespace {

namespace fs = std::filesystem;
using platform::windows::shellProcedures;
using platform::windows::widen;
using testing::utf8;

// Runs writeShortcut and createShortcut against the real shell-link component and inspects the
// saved files through a separate link object. TestLink opens that object, make uses it to prepare
// shortcuts with extra properties, and read collects what a file holds. Whether a shortcut was
// kept or rewritten is told by its modification time, set to a known old value beforehand. The
// last tests cover threads that already have a COM apartment and a desktop folder that does not
// exist.
constexpr GUID clsidShellLink{0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iidShellLinkW{0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iidPersistFile{0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// 10^18 nanoseconds are 10^9 seconds, counted from 1970. A file written during the test gets a
// current time, so it cannot be mistaken for this one.
constexpr std::int64_t longAgo = 1'000'000'000'000'000'000;  // 2001
// The key goes into the low byte and the modifiers into the high byte, the layout SetHotkey and
// GetHotkey use.
const WORD hotKey = MAKEWORD('H', HOTKEYF_CONTROL | HOTKEYF_ALT);

// The component opened for the test's own making and reading.
class TestLink {
 public:
  TestLink() {
    // FAILED lets S_FALSE through, so a thread that already has an apartment of this model is
    // accepted; that success too needs its own coUninitialize.
    if (FAILED(shellProcedures().coInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) throw std::runtime_error("COM");
    if (shellProcedures().coCreateInstance(clsidShellLink, nullptr, CLSCTX_INPROC_SERVER, iidShellLinkW,
                                           reinterpret_cast<void**>(&link)) != S_OK ||
        link->QueryInterface(iidPersistFile, reinterpret_cast<void**>(&file)) != S_OK) {
      throw std::runtime_error("no shell link");
    }
  }
  ~TestLink() {
    // Both interfaces go before coUninitialize, because closing the apartment may unload the
    // component they point into.
    if (file != nullptr) file->Release();
    if (link != nullptr) link->Release();
    shellProcedures().coUninitialize();
  }
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
};

struct Properties {
  std::wstring target, folder, description, icon, arguments;
  // Starts at -1 so that an index that was never read does not pass for the expected 0.
  int iconIndex = -1;
  WORD hotKey = 0;
};

Properties read(const fs::path& shortcut) {
  TestLink t;
  if (t.file->Load(shortcut.wstring().c_str(), STGM_READ) != S_OK) throw std::runtime_error("not loadable");
  Properties p;
  wchar_t text[4096] = {};
  // The raw path is the target as stored, with environment references left unexpanded.
  t.link->GetPath(text, 4096, nullptr, SLGP_RAWPATH);
  p.target = text;
  // Emptied before the next getter, so one that leaves the buffer alone yields an empty string and
  // not the previous property.
  text[0] = 0;
  t.link->GetWorkingDirectory(text, 4096);
  p.folder = text;
  text[0] = 0;
  t.link->GetDescription(text, 4096);
  p.description = text;
  text[0] = 0;
  t.link->GetArguments(text, 4096);
  p.arguments = text;
  text[0] = 0;
  t.link->GetIconLocation(text, 4096, &p.iconIndex);
  p.icon = text;
  t.link->GetHotkey(&p.hotKey);
  return p;
}

// Sets arguments and a hot key, which a fresh shortcut lacks, so a test can see whether an
// existing one was updated or replaced. The target must exist, since S_FALSE from SetPath also
// counts as failure here.
void make(const fs::path& shortcut, const std::wstring& target) {
  TestLink t;
  if (t.link->SetPath(target.c_str()) != S_OK || t.link->SetArguments(L"--window") != S_OK ||
      t.link->SetHotkey(hotKey) != S_OK || t.file->Save(shortcut.wstring().c_str(), TRUE) != S_OK) {
    throw std::runtime_error("cannot make a shortcut");
  }
}

// The file must exist: the result of fileInfo is dereferenced unchecked.
std::int64_t modified(const fs::path& path) { return platform::fileInfo(utf8(path))->modifiedNanoseconds; }

class ShellLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine's shell link answers S_FALSE for a target that does not exist, so
    // every target here does.
    fs::create_directories(installFolder);
    std::ofstream(installFolder / "Halvek.exe") << "launcher";
    std::ofstream(folder.path() / "Other.exe") << "another program";
  }

  void expectWritten(const Properties& p, const std::string& to) {
    EXPECT_EQ(p.target, widen(to));
    EXPECT_EQ(p.folder, widen(base::folderOf(to)));
    EXPECT_EQ(p.description, L"HALVEK \u2014 QARN Online");
    EXPECT_EQ(p.icon, widen(to));
    EXPECT_EQ(p.iconIndex, 0);
  }

  // Declared before shortcut, which is initialized from it, just as folder precedes the two paths
  // built on it.
  testing::TestDesktop desktop;
  testing::TemporaryFolder folder;
  fs::path installFolder = folder.path() / "QARN Halvek";
  std::string target = utf8(installFolder / "Halvek.exe");
  fs::path shortcut = desktop.shortcut();
};

TEST_F(ShellLink, ANewShortcutHoldsTheFourPropertiesAndTheDefaults) {
  auto created = createShortcut(target);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(desktop.entries(), std::vector<std::string>{"HALVEK.lnk"});
  Properties p = read(shortcut);
  expectWritten(p, target);
  EXPECT_EQ(p.arguments, L"");
  EXPECT_EQ(p.hotKey, 0);
}

TEST_F(ShellLink, TheSameExecutableSpelledOtherwiseIsNotRewritten) {
  ASSERT_TRUE(writeShortcut(utf8(shortcut), target));
  const std::string folderText = utf8(installFolder);
  std::string forward = target;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  // The spellings differ in letter case, in a doubled separator with a "." step, and in the
  // direction of the slashes. None is written, so the shortcut keeps the first spelling
  // throughout.
  for (const std::string& spelling : {base::lowerCase(folderText) + "\\HALVEK.EXE",
                                      folderText + "\\\\.\\Halvek.exe", forward}) {
    SCOPED_TRACE(spelling);
    // Set again in each round, so one spelling's result does not depend on the round before.
    ASSERT_TRUE(platform::setModifiedTime(utf8(shortcut), longAgo));
    ASSERT_TRUE(writeShortcut(utf8(shortcut), spelling));
    EXPECT_EQ(modified(shortcut), longAgo);
  }
}

TEST_F(ShellLink, AShortcutToAnotherExecutableIsRewrittenKeepingTheRest) {
  make(shortcut, (folder.path() / "Other.exe").wstring());
  ASSERT_TRUE(writeShortcut(utf8(shortcut), target));
  Properties p = read(shortcut);
  expectWritten(p, target);
  // These survive because the existing shortcut is loaded first and its other properties are saved
  // back with the new ones.
  EXPECT_EQ(p.arguments, L"--window");
  EXPECT_EQ(p.hotKey, hotKey);
}

TEST_F(ShellLink, AFileThatIsNoShortcutIsReplaced) {
  for (const std::string content : {"not a shortcut", ""}) {
    // Truncation matters in the second round: it turns the valid shortcut left by the first into
    // an empty file.
    std::ofstream(shortcut, std::ios::binary | std::ios::trunc) << content;
    ASSERT_TRUE(writeShortcut(utf8(shortcut), target));
    Properties p = read(shortcut);
    expectWritten(p, target);
    EXPECT_EQ(p.arguments, L"");
  }
}

TEST_F(ShellLink, ATargetOf1024UnitsOrMoreIsRewrittenEveryTime) {
  // Grows by names of 200 letters, each below the usual limit of 255 for one name, until the
  // folder alone has 1024 units or more.
  fs::path deep = installFolder;
  while (deep.wstring().size() < 1024) deep /= std::wstring(200, L'd');
  fs::create_directories(deep);
  std::ofstream(deep / "Halvek.exe") << "launcher";
  const std::string longTarget = utf8(deep / "Halvek.exe");
  ASSERT_TRUE(writeShortcut(utf8(shortcut), longTarget));
  EXPECT_EQ(read(shortcut).icon, widen(longTarget));
  ASSERT_TRUE(platform::setModifiedTime(utf8(shortcut), longAgo));
  ASSERT_TRUE(writeShortcut(utf8(shortcut), longTarget));
  // The target is unchanged, yet the time is new: a path this long is never recognized as equal.
  EXPECT_NE(modified(shortcut), longAgo);
}

// The apartment of a thread that already has one is used and left as it was.
TEST_F(ShellLink, AThreadWithItsApartmentStillWritesTheShortcut) {
  // A thread of its own starts without an apartment, so the S_OK expected next does not depend on
  // what ran on the test's thread.
  std::thread([&] {
    ASSERT_EQ(shellProcedures().coInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    auto written = writeShortcut(utf8(shortcut), target);
    EXPECT_TRUE(written) << written.error().message;
    // S_FALSE means the apartment is still open; had writeShortcut closed it, this call would open
    // a new one and answer S_OK.
    EXPECT_EQ(shellProcedures().coInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE)
        << "the thread's own apartment was closed";
    // Two calls, one for each successful coInitializeEx above.
    shellProcedures().coUninitialize();
    shellProcedures().coUninitialize();
  }).join();
  expectWritten(read(shortcut), target);
}

TEST_F(ShellLink, AThreadOfAnotherApartmentModelWritesNothing) {
  make(shortcut, (folder.path() / "Other.exe").wstring());
  const std::string before = testing::readFile(shortcut);
  std::thread([&] {
    // A thread's apartment model cannot be changed once set, so asking for a single-threaded
    // apartment here is refused.
    ASSERT_EQ(shellProcedures().coInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    auto written = writeShortcut(utf8(shortcut), target);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "COM недоступен");
    shellProcedures().coUninitialize();
  }).join();
  // Equal bytes show that the old shortcut was not even partly overwritten.
  EXPECT_EQ(testing::readFile(shortcut), before);
}

TEST(KnownDesktop, AMissingDesktopFolderIsNone) {
  // With false the folder is not created, and TestDesktop skips its own check, which would throw
  // when no desktop is found.
  testing::TestDesktop desktop(false);
  auto found = desktopDir();
  ASSERT_FALSE(found) << *found;
  EXPECT_EQ(found.error().message, "no desktop folder");
  auto created = createShortcut("C:\\QARN Halvek\\Halvek.exe");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "no desktop folder");
}

}  // namespace
}  // namespace halvek::install
