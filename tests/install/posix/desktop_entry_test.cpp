// The shortcut as a desktop entry: what a written one holds, which one stays
// untouched, and where the desktop is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "install/shortcut.h"
#include "platform/files.h"
#include "support/launcher_process.h"
#include "install/test_desktop.h"
#include "base/case_fold.h"

namespace halvek::install {
namespace {

namespace fs = std::filesystem;
using testing::utf8;

// Counted from 1970, 10^18 nanoseconds are 10^9 seconds. No file written during a test can carry
// this time, so a shortcut that still has it after a call was not written again.
constexpr std::int64_t longAgo = 1'000'000'000'000'000'000;  // 2001

// The caller passes execWord already quoted and escaped, and icon already escaped, since nothing
// is converted here. The result is compared byte for byte, so the order of the keys counts too.
std::string newEntry(const std::string& execWord, const std::string& folder, const std::string& icon) {
  return "[Desktop Entry]\nType=Application\nName=HALVEK\nExec=" + execWord + "\nPath=" + folder +
         "\nComment=HALVEK — QARN Online\nIcon=" + icon + "\n";
}

// The file must exist, as the result of the lookup is used unchecked.
std::int64_t modified(const std::string& path) { return platform::fileInfo(path)->modifiedNanoseconds; }

// The members initialise in order of declaration, so folder has to stay first. Neither the install
// folder nor the target is created, so writeShortcut has to work from the path's text alone.
class DesktopEntry : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  std::string installFolder = utf8(folder.path() / "QARN Halvek");
  std::string target = installFolder + "/halvek";
  std::string shortcut = utf8(folder.path() / "HALVEK.desktop");
};

// Quoted for the command line, then escaped as a value; read back the same.
TEST_F(DesktopEntry, ANewEntryHoldsTheFourPropertiesAndReadsBackTheSame) {
  const std::string tricky = installFolder + "/a\"b$c%d\\e`f.exe";
  ASSERT_TRUE(writeShortcut(shortcut, tricky));
  // Quoting turns the quote into \" and the value escaping then makes it \\", while a single
  // backslash ends up as four. The percent sign is doubled because a single one starts a field
  // code. Icon is not a command line and gets only the second step, so its backslash becomes two
  // and its percent sign stays single.
  EXPECT_EQ(testing::readFile(shortcut),
            newEntry("\"" + installFolder + "/a\\\\\"b\\\\$c%%d\\\\\\\\e\\\\`f.exe\"", installFolder,
                     installFolder + "/a\"b$c%d\\\\e`f.exe"));
  EXPECT_EQ(fs::status(shortcut).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));

  ASSERT_TRUE(platform::setModifiedTime(shortcut, longAgo));
  ASSERT_TRUE(writeShortcut(shortcut, tricky));
  EXPECT_EQ(modified(shortcut), longAgo) << "rewritten although the target is the same";
}

// Letter case, doubled separators and a "." step do not make another executable.
TEST_F(DesktopEntry, TheSameExecutableSpelledOtherwiseIsNotRewritten) {
  ASSERT_TRUE(writeShortcut(shortcut, target));
  const std::string content = testing::readFile(shortcut);
  for (const std::string& spelling : {base::lowerCase(installFolder) + "/HALVEK",
                                      installFolder + "//./halvek", "/" + installFolder + "/halvek"}) {
    SCOPED_TRACE(spelling);
    // Set back in each round, so that every spelling is tested on its own.
    ASSERT_TRUE(platform::setModifiedTime(shortcut, longAgo));
    ASSERT_TRUE(writeShortcut(shortcut, spelling));
    EXPECT_EQ(modified(shortcut), longAgo);
    EXPECT_EQ(testing::readFile(shortcut), content);
  }
}

// The arguments, the hot key and everything else of the entry stay.
TEST_F(DesktopEntry, AnEntryForAnotherExecutableIsRewrittenKeepingTheRest) {
  // The spaces around "=" must not hide the Exec key, and they are gone after the rewrite. The
  // temporary stream closes at the end of this statement, before the shortcut is read.
  std::ofstream(shortcut) << "# made by hand\n"
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Old HALVEK\n"
                             "Exec = /opt/old/Halvek.exe --window %U\n"
                             "Path=/opt/old\n"
                             "X-KDE-Shortcuts=Ctrl+Alt+H\n"
                             "Terminal=false\n"
                             "\n"
                             "[Desktop Action Repair]\n"
                             "Exec=/opt/old/Halvek.exe --repair\n";
  ASSERT_TRUE(writeShortcut(shortcut, target));
  // Exec and Path change in place, and the missing Comment and Icon go at the end of their group,
  // before the blank line. The %U stays a field code, and the action's own Exec keeps the old
  // program.
  EXPECT_EQ(testing::readFile(shortcut), "# made by hand\n"
                                         "[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Old HALVEK\n"
                                         "Exec=\"" + target + "\" --window %U\n"
                                         "Path=" + installFolder + "\n"
                                         "X-KDE-Shortcuts=Ctrl+Alt+H\n"
                                         "Terminal=false\n"
                                         "Comment=HALVEK — QARN Online\n"
                                         "Icon=" + target + "\n"
                                         "\n"
                                         "[Desktop Action Repair]\n"
                                         "Exec=/opt/old/Halvek.exe --repair\n");
}

TEST_F(DesktopEntry, AFileThatIsNoEntryIsReplacedByANewOne) {
  // The length 22 covers the literal up to its opening quote, and the zero byte is then added as a
  // character. The third text names the right target but is replaced as well, because another
  // group comes before [Desktop Entry].
  const std::string contents[] = {
      "not a shortcut\n",
      std::string("[Desktop Entry]\nExec=\"", 22) + '\0' + target + "\"\n",
      "[Desktop Action Play]\nExec=" + target + "\n[Desktop Entry]\nExec=" + target + "\n",
      "",
  };
  for (const auto& content : contents) {
    std::ofstream(shortcut, std::ios::binary | std::ios::trunc) << content;
    ASSERT_TRUE(writeShortcut(shortcut, target));
    EXPECT_EQ(testing::readFile(shortcut), newEntry("\"" + target + "\"", installFolder, target)) << content;
  }
}

TEST_F(DesktopEntry, ATargetOf1024UnitsOrMoreIsRewrittenEveryTime) {
  // The x's alone reach 1024, so the limit is passed however short the temporary folder's path is.
  const std::string longTarget = installFolder + "/" + std::string(1024, 'x') + ".exe";
  ASSERT_TRUE(writeShortcut(shortcut, longTarget));
  ASSERT_TRUE(platform::setModifiedTime(shortcut, longAgo));
  ASSERT_TRUE(writeShortcut(shortcut, longTarget));
  EXPECT_NE(modified(shortcut), longAgo);
}

TEST_F(DesktopEntry, AShortcutThatCannotBeSavedIsAnError) {
  // The parent folder is missing and is not created for the shortcut.
  auto written = writeShortcut(utf8(folder.path() / "no such folder" / "HALVEK.desktop"), target);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "shortcut not saved");
}

TEST(DesktopDir, TheVariableThenTheHomeFolder) {
  {
    testing::ScopedVariable desktop("XDG_DESKTOP_DIR", "/srv/desk top");
    testing::ScopedVariable home("HOME", "/home/player");
    EXPECT_EQ(desktopDir(), "/srv/desk top");
  }
  {
    // An empty variable counts as unset.
    testing::ScopedVariable desktop("XDG_DESKTOP_DIR", "");
    testing::ScopedVariable home("HOME", "/home/player");
    EXPECT_EQ(desktopDir(), "/home/player/Desktop");
  }
  {
    testing::ScopedVariable desktop("XDG_DESKTOP_DIR", "");
    testing::ScopedVariable home("HOME", "");
    auto none = desktopDir();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no desktop folder");
    // The error from the folder lookup comes through unchanged.
    auto created = createShortcut("/opt/QARN Halvek/halvek");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "no desktop folder");
  }
}

}  // namespace
}  // namespace halvek::install
