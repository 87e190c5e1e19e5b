// What every verb of halvek-publish shares on its command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::publish {

inline constexpr int failedStatus = 1;
inline constexpr int usageStatus = 2;

// The arguments of one verb, without the program name and the verb.
using Arguments = std::vector<std::string>;

// What the tool prints names the publisher's files and arguments; a control
// character among them is shown, not sent to the terminal.
std::string printable(std::string_view text);

// "halvek-publish: " and the message on standard error; the exit status of a failure.
int failure(std::string_view message);
// The same followed by the verb's usage text; the exit status of wrong arguments.
int usageError(std::string_view message, std::string_view usage);

// "--help" or "-h".
bool isHelp(std::string_view argument);

// When the arguments that are no options are not exactly the named ones
// ({"CLIENT_DIR", "OUT_DIR"}), what is wrong: which are missing, or which
// ones are too many.
std::optional<std::string> wrongCount(const std::vector<std::string>& given,
                                      const std::vector<std::string_view>& names);

// The time now in Unix seconds: default versions, the dates of replaced copies.
std::int64_t unixSeconds();

// A whole decimal integer, nothing before or after it.
std::optional<std::int64_t> integer(std::string_view text);

// One option of a verb's table: a switch sets its flag; an option with a
// value hands the value over and answers what is wrong with it, if anything.
struct Option {
  using TakeValue = std::function<std::optional<std::string>(const std::string& value)>;
  std::string_view name;  // "--version"
  bool* flag = nullptr;   // a switch
  TakeValue value;        // an option followed by its value
};

// The arguments read by a verb's table: the ones that are no options, or
// what was wrong (an unknown option, a missing or a wrong value), or that
// the help was asked for.
struct CommandLine {
  bool help = false;
  std::optional<std::string> error;
  std::vector<std::string> positional;
};
CommandLine readCommandLine(const Arguments& arguments, const std::vector<Option>& options);

// What a verb's main does with a CommandLine that is help or an error: the
// exit status, after the usage on standard output or the error on standard
// error. None: go on with the positional arguments.
std::optional<int> helpOrUsageError(const CommandLine& line, std::string_view usage);

// Common value takers.
Option::TakeValue intoText(std::string& target);
Option::TakeValue appendedTo(std::vector<std::string>& target);
Option::TakeValue intoInteger(std::string_view name, std::optional<std::int64_t>& target);
Option::TakeValue intoInteger(std::string_view name, std::int64_t& target);
// A plain file name joined to a folder: no "/", one the path rule takes.
Option::TakeValue intoFileName(std::string_view name, std::string& target);

}  // namespace halvek::publish
