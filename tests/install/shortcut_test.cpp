// When a shortcut is kept and what a written one gets, against a fake of the
// system's component that records what it is asked to do.
#include "install/shortcut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "support/launcher_process.h"
#include "install/launcher_file_name.h"
#include "install/test_desktop.h"
#include "base/case_fold.h"

namespace halvek::install {
namespace {

using testing::launcherFileName;
using testing::utf8;

// Drives writeShortcutWith with a fake link that logs its calls as text, so a test can compare the
// whole sequence, order and arguments included. The decision tests choose what the fake reports as
// the stored target, or which operation fails, and then look at the log: load and storedTarget
// alone mean the shortcut was kept, while five further calls ending in save mean it was written
// anew. The last test leaves the fake aside and has createShortcut put a real shortcut on a
// redirected desktop.
class FakeLink final : public platform::ShortcutLink {
 public:
  std::vector<std::string> calls;
  std::optional<std::string> stored;  // what storedTarget answers
  // Compared with the bare operation name, without its argument; left empty it matches no
  // operation, so all of them succeed.
  std::string failing;                // the operation that reports failure

  bool load(const std::string& path) override { return answer("load " + path, "load"); }
  std::optional<std::string> storedTarget() override {
    if (!answer("storedTarget", "storedTarget")) return std::nullopt;
    return stored;
  }
  bool setTarget(const std::string& target) override { return answer("setTarget " + target, "setTarget"); }
  bool setWorkingFolder(const std::string& folder) override {
    return answer("setWorkingFolder " + folder, "setWorkingFolder");
  }
  bool setDescription(const std::string& text) override { return answer("setDescription " + text, "setDescription"); }
  bool setIcon(const std::string& file, int index) override {
    return answer("setIcon " + file + " " + std::to_string(index), "setIcon");
  }
  bool save(const std::string& path) override { return answer("save " + path, "save"); }

 private:
  bool answer(std::string call, std::string_view operation) {
    // Logged before the outcome is decided, so a failing operation still appears as the last entry
    // in calls.
    calls.push_back(std::move(call));
    return failing != operation;
  }
};

// Changes ASCII letters only: the bytes of a multi-byte UTF-8 character lie outside 'a' to 'z' and
// pass unchanged.
std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

class ShortcutDecisions : public ::testing::Test {
 protected:
  // The fake never opens this file. It merely has to exist, since without it no load is expected
  // at all.
  void SetUp() override { std::ofstream(shortcut) << "an existing shortcut"; }

  // The log of one complete write. The order matters to the comparison, and the icon is the first
  // one (index 0) of the target itself.
  std::vector<std::string> writes(const std::string& given) const {
    return {"setTarget " + given, "setWorkingFolder " + base::folderOf(given),
            "setDescription HALVEK — QARN Online", "setIcon " + given + " 0", "save " + shortcut};
  }

  // Must stay declared before shortcut and target: members are initialized in order of
  // declaration, and both paths are built from this folder.
  testing::TemporaryFolder folder;
  std::string shortcut = utf8(folder.path() / "HALVEK.lnk");
  std::string target = base::joinPath(base::joinPath(utf8(folder.path()), "QARN Halvek"), launcherFileName);
};

TEST_F(ShortcutDecisions, KeepsAShortcutToTheSameExecutableOnly) {
  const std::string installFolder = base::folderOf(target);
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  struct Case {
    std::string what;
    std::optional<std::string> stored;
    bool kept;
  };
  // The first three name one file in different spellings. The fourth has the right file name but
  // lies one folder higher, so a matching name alone must not count as the same executable.
  const Case cases[] = {
      {"the same text", target, true},
      {"other letter case", base::lowerCase(installFolder) + sep + upperCase(launcherFileName), true},
      {"redundant separators", installFolder + sep + sep + "." + sep + launcherFileName, true},
      {"another executable", base::joinPath(utf8(folder.path()), launcherFileName), false},
      {"an environment reference", "%LOCALAPPDATA%" + sep + launcherFileName, false},
      {"a target that cannot be read", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLink link;
    link.stored = c.stored;
    if (!c.stored) link.failing = "storedTarget";
    // Succeeds in all the cases: a stored target that cannot be read leads to a rewrite, not to an
    // error.
    ASSERT_TRUE(writeShortcutWith(link, shortcut, target));
    std::vector<std::string> expected = {"load " + shortcut, "storedTarget"};
    if (!c.kept) {
      for (auto& call : writes(target)) expected.push_back(call);
    }
    EXPECT_EQ(link.calls, expected);
  }
}

// The component reads a stored target into 1024 UTF-16 units with its zero,
// so a target of 1024 units or more is never found equal.
TEST_F(ShortcutDecisions, ATargetTooLongForTheBufferIsAlwaysRewritten) {
  const std::string base = base::joinPath(utf8(folder.path()), "");
  // The padding is computed from this length, so the totals hold wherever the temporary folder
  // lies: with a base of 40 units, 983 letters make 1023.
  const std::size_t baseUnits = base.size();  // the temporary folder's path is plain ASCII
  struct Case {
    std::string target;
    bool kept;
  };
  // 1023 units and the zero fill the buffer exactly. The last two cases tell units from bytes:
  // 1022 letters plus a four-byte character make 1024 units, while 1022 plus a two-byte Cyrillic
  // letter make 1024 bytes but 1023 units, which still fits.
  const Case cases[] = {
      {base + std::string(1023 - baseUnits, 'a'), true},
      {base + std::string(1024 - baseUnits, 'a'), false},
      // 1023 characters, but the last one takes two units
      {base + std::string(1022 - baseUnits, 'a') + "\xF0\x9F\x8E\xAE", false},
      {base + std::string(1022 - baseUnits, 'a') + "\xD0\x96", true},
  };
  for (const auto& c : cases) {
    FakeLink link;
    link.stored = c.target;
    ASSERT_TRUE(writeShortcutWith(link, shortcut, c.target));
    // Two calls are load and storedTarget; a rewrite makes seven.
    EXPECT_EQ(link.calls.size() == 2, c.kept) << c.target.size() << " bytes";
  }
}

TEST_F(ShortcutDecisions, AShortcutThatDoesNotLoadIsRewrittenOverIt) {
  FakeLink link;
  // Matches on purpose: if storedTarget were still asked after the failed load, the shortcut would
  // be kept and the test would fail.
  link.stored = target;
  link.failing = "load";
  ASSERT_TRUE(writeShortcutWith(link, shortcut, target));
  std::vector<std::string> expected = {"load " + shortcut};
  for (auto& call : writes(target)) expected.push_back(call);
  EXPECT_EQ(link.calls, expected);
}

TEST_F(ShortcutDecisions, WithoutAFileNothingIsLoaded) {
  std::filesystem::remove(shortcut);
  FakeLink link;
  ASSERT_TRUE(writeShortcutWith(link, shortcut, target));
  EXPECT_EQ(link.calls, writes(target));
}

// Every failure has its text and ends the work there: a shortcut is saved
// only when everything before it worked.
TEST_F(ShortcutDecisions, EachFailureHasItsTextAndStops) {
  std::filesystem::remove(shortcut);
  const std::pair<std::string, std::string> cases[] = {
      {"setTarget", "shortcut setup failed"},       {"setWorkingFolder", "shortcut setup failed"},
      {"setDescription", "shortcut setup failed"},  {"setIcon", "shortcut icon failed"},
      {"save", "shortcut not saved"},
  };
  for (const auto& [operation, message] : cases) {
    SCOPED_TRACE(operation);
    FakeLink link;
    link.failing = operation;
    auto written = writeShortcutWith(link, shortcut, target);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, message);
    ASSERT_FALSE(link.calls.empty());
    // The failing call is the last one logged, so nothing, save included, came after it.
    EXPECT_TRUE(link.calls.back().starts_with(operation + " "));
  }
}

TEST(CreateShortcut, PutsTheShortcutOnTheDesktop) {
  testing::TestDesktop desktop;
  testing::TemporaryFolder folder;
  std::filesystem::create_directory(folder.path() / "QARN Halvek");
  std::ofstream(folder.path() / "QARN Halvek" / launcherFileName) << "launcher";
  const std::string target = utf8(folder.path() / "QARN Halvek" / launcherFileName);

  auto created = createShortcut(target);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(desktop.entries(), std::vector<std::string>{platform::shortcutFileName});
  // A fresh link reads the file back, so the answer comes from what was saved and not from the
  // object that wrote it.
  auto link = platform::openShortcutLink();
  ASSERT_TRUE(link);
  ASSERT_TRUE((*link)->load(utf8(desktop.shortcut())));
  EXPECT_EQ((*link)->storedTarget(), target);
}

}  // namespace
}  // namespace halvek::install
