/*
 * Parses command lines and reports failures on standard error. readCommandLine sorts arguments
 * into positionals and options and passes option values to callbacks such as those built by
 * intoText and intoInteger, which store them straight in the caller's variables. helpOrUsageError
 * then turns the outcome into an exit status, or into nothing when the command may go on. Because
 * values are stored while parsing, options ahead of a wrong one are already set when the error
 * comes back.
 */
#include "cli.h"

#include <charconv>
#include <chrono>

#include "base/path_rule.h"
#include "platform/console.h"
#include "platform/device_name.h"

namespace halvek::publish {

// Control characters become visible text: a tab turns into \x09. Other bytes, UTF-8 sequences
// included, pass unchanged, and so does a backslash.
std::string printable(std::string_view text) {
  static constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Past the end this is 0, so a lone 0xC2 as the last byte matches no pair and is copied as it
    // is.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // U+0080 to U+009F, which terminals may take for controls as well.
      out += "\\u00";
      out += hex[next >> 4];
      out += hex[next & 0xF];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

int failure(std::string_view message) {
  platform::writeStandardError("halvek-publish: " + printable(message) + "\n");
  return failedStatus;
}

int usageError(std::string_view message, std::string_view usage) {
  // Only the message is escaped; the usage text keeps its line breaks, which printable would turn
  // into \x0A.
  platform::writeStandardError("halvek-publish: " + printable(message) + "\n" + std::string(usage));
  return usageStatus;
}

bool isHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

namespace {

// Gives "a", "a and b" or "a, b and c".
std::string listed(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

// With the names CLIENT and OUT, one argument x gives: OUT is missing after "x". Three arguments
// x, y, z give: one argument too many: "z" (it takes CLIENT and OUT). Nothing is returned when the
// count is right.
std::optional<std::string> wrongCount(const std::vector<std::string>& given,
                                      const std::vector<std::string_view>& names) {
  if (given.size() == names.size()) return std::nullopt;
  if (given.empty()) return listed(names) + (names.size() == 1 ? " is" : " are") + " needed";
  if (given.size() < names.size()) {
    const std::vector<std::string_view> missing(names.begin() + static_cast<std::ptrdiff_t>(given.size()),
                                                names.end());
    return listed(missing) + (missing.size() == 1 ? " is" : " are") + " missing after \"" + given.back() + "\"";
  }
  const std::size_t extra = given.size() - names.size();
  std::string text = (extra == 1 ? std::string("one argument") : std::to_string(extra) + " arguments") +
                     " too many:";
  for (std::size_t i = names.size(); i < given.size(); ++i) text += " \"" + given[i] + "\"";
  return text + " (it takes " + listed(names) + ")";
}

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12x" stops early and is refused, as are a leading plus or
  // space and a value beyond 64 bits. A minus sign is accepted.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Stops at the first help request or error, so whichever comes first decides. Names must match
// exactly, which makes "--name=value" an unknown option, and an argument with a single dash other
// than -h is positional.
CommandLine readCommandLine(const Arguments& arguments, const std::vector<Option>& options) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      line.help = true;
      return line;
    }
    if (!argument.starts_with("--")) {
      line.positional.push_back(argument);
      continue;
    }
    const Option* option = nullptr;
    for (const Option& candidate : options) {
      if (candidate.name == argument) option = &candidate;
    }
    if (option == nullptr) {
      line.error = "unknown option " + argument;
      return line;
    }
    if (option->flag != nullptr) {
      *option->flag = true;
      continue;
    }
    if (i + 1 == arguments.size()) {
      line.error = argument + " needs a value";
      return line;
    }
    // The next argument is taken as the value whatever it looks like, even "--help". The test
    // above keeps the index in range.
    if (auto wrong = option->value(arguments[++i])) {
      line.error = *wrong;
      return line;
    }
  }
  return line;
}

std::optional<int> helpOrUsageError(const CommandLine& line, std::string_view usage) {
  if (line.help) {
    platform::writeStandardOutput(std::string(usage));
    return 0;
  }
  if (line.error) return usageError(*line.error, usage);
  return std::nullopt;
}

// The callback keeps a reference, so target must outlive the option. Given twice, the later value
// wins.
Option::TakeValue intoText(std::string& target) {
  return [&target](const std::string& value) -> std::optional<std::string> {
    target = value;
    return std::nullopt;
  };
}

Option::TakeValue appendedTo(std::vector<std::string>& target) {
  return [&target](const std::string& value) -> std::optional<std::string> {
    target.push_back(value);
    return std::nullopt;
  };
}

// The name is held as a view and the target by reference, so both must outlive the callback. A
// wrong value leaves the target as it was, and an empty optional afterwards means the option was
// not given.
Option::TakeValue intoInteger(std::string_view name, std::optional<std::int64_t>& target) {
  return [name, &target](const std::string& value) -> std::optional<std::string> {
    auto number = integer(value);
    if (!number) return std::string(name) + " \"" + value + "\" is not a decimal integer";
    target = *number;
    return std::nullopt;
  };
}

Option::TakeValue intoInteger(std::string_view name, std::int64_t& target) {
  return [name, &target](const std::string& value) -> std::optional<std::string> {
    auto number = integer(value);
    if (!number) return std::string(name) + " \"" + value + "\" is not a decimal integer";
    target = *number;
    return std::nullopt;
  };
}

Option::TakeValue intoFileName(std::string_view name, std::string& target) {
  return [name, &target](const std::string& value) -> std::optional<std::string> {
    // The separate test for a slash rules out a value with a folder part, so the name stays
    // directly in the folder it is joined to.
    if (!base::valid(value, platform::namesDevice) || value.find('/') != std::string::npos) {
      return std::string(name) + " \"" + value + "\" is not a plain file name";
    }
    target = value;
    return std::nullopt;
  };
}

}  // namespace halvek::publish
