// What every verb of halvek-publish shares on its command line.
#pragma once

#include <cstdint>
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

// A whole decimal integer, nothing before or after it.
std::optional<std::int64_t> integer(std::string_view text);

}  // namespace halvek::publish
