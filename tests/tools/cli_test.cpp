// The option table every verb's main reads its arguments by.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/cli.h"

namespace halvek::publish {
namespace {

// Runs readCommandLine over a table of argument lists, with the same four options bound to locals
// that start fresh for each row. A row names either the exact error or the positional arguments
// left over. Option values are compared only for the row that sets them, and help is tried apart,
// because the loop expects it to stay false.
TEST(CommandLineTable, ReadsSwitchesValuesAndTheRestAndSaysWhatIsWrong) {
  struct Case {
    Arguments arguments;
    std::optional<std::string> error;  // none: read
    std::vector<std::string> positional;
  };
  // A lone "-" counts as a positional argument, not as an unknown option, and a repeated --keep
  // adds to its list.
  const std::vector<Case> cases{
      {{"A", "--force", "--version", "7", "--keep", "x", "--keep", "y", "B"}, std::nullopt, {"A", "B"}},
      {{"--version"}, "--version needs a value", {}},
      {{"--version", "7x"}, "--version \"7x\" is not a decimal integer", {}},
      {{"--name", "a/b"}, "--name \"a/b\" is not a plain file name", {}},
      {{"--verbose", "A"}, "unknown option --verbose", {}},
      {{"-", "A"}, std::nullopt, {"-", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    bool force = false;
    std::optional<std::int64_t> version;
    std::vector<std::string> keep;
    std::string name;
    CommandLine line = readCommandLine(c.arguments, {{.name = "--force", .flag = &force},
                                                     {.name = "--version", .value = intoInteger("--version", version)},
                                                     {.name = "--keep", .value = appendedTo(keep)},
                                                     {.name = "--name", .value = intoFileName("--name", name)}});
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.error, c.error);
    if (c.error) continue;
    EXPECT_EQ(line.positional, c.positional);
    // The row with "-" also leaves two positionals, so the "B" is what picks out the first row.
    if (c.positional.size() == 2 && c.positional[1] == "B") {
      EXPECT_TRUE(force);
      EXPECT_EQ(version, 7);
      EXPECT_EQ(keep, (std::vector<std::string>{"x", "y"}));
    }
  }
  // Help is answered wherever it stands.
  std::optional<std::int64_t> version;
  EXPECT_TRUE(readCommandLine({"--version", "7", "-h"}, {{.name = "--version", .value = intoInteger("--version", version)}}).help);
}

}  // namespace
}  // namespace halvek::publish
