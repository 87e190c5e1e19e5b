/*
 * Table-driven checks of how the launcher reads its arguments and its personal setting, and of the
 * test for a SHA-256 sized hex digest. consumeSwitches takes its switches out of the caller's
 * list, and chooseMode maps a list to a mode by argument 1; each is called on lists of its own
 * here. The tables share one theme: words match exactly, with no case folding, trimming or added
 * values.
 */
#include "app/arguments.h"

#include <gtest/gtest.h>

#include "app/process_values.h"
#include "base/hex.h"

namespace halvek::app {
namespace {

using Args = std::vector<std::string>;

// One row: given is the list before the call and left the list after it. The program name in front
// must survive in every row.
struct SwitchCase {
  Args given;
  bool updatedRun;
  std::string movedFrom;
  Args left;
};

// Consumption stops at the first argument that is not a switch: with "--updated", "--sync",
// "--moved=x" the first is taken, "--sync" ends the scan, and "--moved=x" stays with movedFrom
// empty. Of repeated "--moved=" switches the last wins, even an empty one. The value is all that
// follows the first equals sign, so it may hold others.
TEST(ConsumeSwitches, TakesOnlyLeadingSwitches) {
  const SwitchCase cases[] = {
      {{"halvek"}, false, "", {"halvek"}},
      {{"halvek", "--updated"}, true, "", {"halvek"}},
      {{"halvek", "--updated", "--moved=C:\\Down\\Halvek.exe"}, true, "C:\\Down\\Halvek.exe", {"halvek"}},
      {{"halvek", "--moved="}, false, "", {"halvek"}},
      {{"halvek", "--moved=a", "--moved=b"}, false, "b", {"halvek"}},
      {{"halvek", "--moved=a", "--moved="}, false, "", {"halvek"}},
      {{"halvek", "--play", "--updated"}, false, "", {"halvek", "--play", "--updated"}},
      {{"halvek", "--updated", "--sync", "--moved=x"}, true, "", {"halvek", "--sync", "--moved=x"}},
      {{"halvek", "--Updated"}, false, "", {"halvek", "--Updated"}},
      {{"halvek", "--updated=1"}, false, "", {"halvek", "--updated=1"}},
      {{"halvek", "--MOVED=x"}, false, "", {"halvek", "--MOVED=x"}},
      {{"halvek", "--moved=with=equals"}, false, "with=equals", {"halvek"}},
  };
  for (const auto& c : cases) {
    // consumeSwitches changes the list it is given, so it works on a copy, and the trace below
    // still prints the full input.
    Args args = c.given;
    LaunchSwitches s = consumeSwitches(args);
    SCOPED_TRACE(::testing::PrintToString(c.given));
    EXPECT_EQ(s.updatedRun, c.updatedRun);
    EXPECT_EQ(s.movedFrom, c.movedFrom);
    EXPECT_EQ(args, c.left);
  }
}

// Only argument 1 counts: "--diagnose" followed by "--play" is diagnose. No argument at all means
// the user interface, but an empty one is an unknown word and gives none. Without personal mode,
// play and sync give none as well, while diagnose and verify stay available.
TEST(ChooseMode, ByFirstArgumentExactly) {
  struct Case {
    Args args;
    bool personal;
    Mode mode;
  };
  const Case cases[] = {
      {{"halvek"}, true, Mode::userInterface},
      {{"halvek"}, false, Mode::userInterface},
      {{"halvek", "--play"}, true, Mode::play},
      {{"halvek", "--sync"}, true, Mode::sync},
      {{"halvek", "--diagnose"}, true, Mode::diagnose},
      {{"halvek", "--verify"}, true, Mode::verify},
      {{"halvek", "--play"}, false, Mode::none},
      {{"halvek", "--sync"}, false, Mode::none},
      {{"halvek", "--diagnose"}, false, Mode::diagnose},
      {{"halvek", "--verify"}, false, Mode::verify},
      {{"halvek", "--Play"}, true, Mode::none},
      {{"halvek", "--DIAGNOSE"}, true, Mode::none},
      {{"halvek", "--play=1"}, true, Mode::none},
      {{"halvek", "--diagnose=now"}, true, Mode::none},
      {{"halvek", "play"}, true, Mode::none},
      {{"halvek", ""}, true, Mode::none},
      {{"halvek", "--diagnose", "--play"}, true, Mode::diagnose},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(chooseMode(c.args, c.personal), c.mode);
  }
}

TEST(PersonalMode, OnlyTheExactWordYes) {
  const std::pair<const char*, bool> cases[] = {
      {"yes", true}, {"Yes", false}, {"YES", false}, {" yes", false},
      {"yes ", false}, {"", false}, {"no", false}, {"yes\n", false},
  };
  for (const auto& [value, personal] : cases) {
    BuildSettings settings = shippedSettings();
    settings.personal = value;
    // The values keep a reference to the settings, so settings is declared first and outlives them
    // in each round.
    const ProcessValues values(settings, {});
    EXPECT_EQ(values.personal(), personal) << '"' << value << '"';
  }
}

TEST(HexDigest, ExactlySixtyFourLowerCaseHexDigits) {
  const std::string good(64, 'a');
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(base::hexDigest(good));
  EXPECT_TRUE(base::hexDigest(digits));
  EXPECT_FALSE(base::hexDigest("A" + good.substr(1)));
  EXPECT_FALSE(base::hexDigest(digits.substr(0, 63) + "F"));
  EXPECT_FALSE(base::hexDigest(good + "\n"));
  // Still 64 characters, so the length alone would let it pass: the last character itself has to
  // be refused.
  EXPECT_FALSE(base::hexDigest(good.substr(1) + "\n"));
  EXPECT_FALSE(base::hexDigest(good.substr(1)));
  EXPECT_FALSE(base::hexDigest(good + "a"));
  EXPECT_FALSE(base::hexDigest(good.substr(1) + "g"));
  EXPECT_FALSE(base::hexDigest(" " + good.substr(1)));
  EXPECT_FALSE(base::hexDigest(""));
}

}  // namespace
}  // namespace halvek::app
