/*
 * Turns the command line into PublishOptions, hands them to publish and reports the outcome as
 * text and an exit status. The arguments are read in full first, so a wrong one ends the run
 * through usageError before anything is written to the output folder. A publish that fails gives
 * its message on standard error and status 1.
 */
#include "publish_main.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

#include "platform/console.h"
#include "publish.h"
#include "base/path_rule.h"
#include "platform/device_name.h"

namespace halvek::publish {
namespace {

constexpr std::string_view usage =
    "usage: halvek-publish [--manifest-name NAME] [--version N] [--keep GLOB]... [--exec GLOB]...\n"
    "                      CLIENT_DIR OUT_DIR\n"
    "\n"
    "Writes the manifest of every regular file below CLIENT_DIR to OUT_DIR/NAME and\n"
    "each distinct content once to OUT_DIR/o/<sha256>.\n"
    "  --manifest-name NAME  file name of the manifest (default: the build's, \"%s\")\n"
    "  --version N           the manifest's version (default: the current Unix time)\n"
    "  --keep GLOB           mark matching paths \"keep\": never replaced once present\n"
    "  --exec GLOB           mark matching paths \"x\": made executable when downloaded\n"
    "A GLOB is matched against the whole \"/\"-separated path below CLIENT_DIR:\n"
    "\"*\" matches any run of characters, \"/\" included; \"?\" one character.\n"
    "Exit status: 0 published, 1 refused or failed, 2 wrong arguments.\n";

// The launcher's manifest name as this build was configured, passed in by the build.
constexpr const char* defaultManifestName = HALVEK_MANIFEST_NAME;

// These numbers are promised in the usage text's "Exit status" line, so the two have to agree.
constexpr int failedStatus = 1;
constexpr int usageStatus = 2;

// What the tool prints names the publisher's files and arguments; a control
// character among them is shown, not sent to the terminal.
std::string printable(std::string_view text) {
  // A tab, byte 09, comes out as the four characters \x09, one digit for each half of the byte.
  static constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Zero stands in after the last byte, so a C2 at the very end matches no pair and is copied as
    // it is.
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
      // The second byte has been shown as part of the pair; without this step it would be copied
      // raw as well.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void printUsage() {
  std::string text(usage);
  // The placeholder must stay in the usage text: if find came back empty-handed, replace would
  // throw std::out_of_range.
  text.replace(text.find("%s"), 2, defaultManifestName);
  platform::writeStandardError(text);
}

// Returns the status so that a caller can report and leave in one statement.
int usageError(const std::string& message) {
  platform::writeStandardError("halvek-publish: " + printable(message) + "\n");
  printUsage();
  return usageStatus;
}

// The whole text must be one number that fits 64 bits. "-5" gives -5, while "12x", " 12", "+12",
// an empty text and an overflowing number give nullopt, because from_chars skips no blanks, takes
// no plus sign and stops at the first character it cannot use.
std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int publishMain(const std::vector<std::string>& arguments) {
  PublishOptions options{.manifestName = defaultManifestName, .version = unixSeconds()};
  std::vector<std::string> folders;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Arguments are taken in order, so an error further left is reported before the help is
    // reached, and "--keep --help" takes "--help" as the pattern.
    if (argument == "--help" || argument == "-h") {
      printUsage();
      return 0;
    }
    bool takesValue = argument == "--manifest-name" || argument == "--version" || argument == "--keep" ||
                      argument == "--exec";
    if (!takesValue) {
      if (argument.starts_with("--")) return usageError("unknown option " + argument);
      folders.push_back(argument);
      continue;
    }
    if (i + 1 == arguments.size()) return usageError(argument + " needs a value");
    // Moving i on here keeps the value from being read again as a folder or an option.
    const std::string& value = arguments[++i];
    if (argument == "--manifest-name") {
      // Joined to OUT_DIR as one file name.
      if (!base::valid(value, platform::namesDevice) || value.find('/') != std::string::npos) {
        return usageError("--manifest-name \"" + value + "\" is not a plain file name");
      }
      options.manifestName = value;
    } else if (argument == "--version") {
      auto version = integer(value);
      if (!version) return usageError("--version \"" + value + "\" is not a decimal integer");
      options.version = *version;
    } else if (argument == "--keep") {
      options.keepPatterns.push_back(value);
    } else {
      // The last branch stands for --exec only because takesValue admits just four names; a
      // further option added there needs its own branch above, or its value would end up among
      // these patterns.
      options.execPatterns.push_back(value);
    }
  }
  if (folders.size() != 2) return usageError("CLIENT_DIR and OUT_DIR are needed");
  options.clientFolder = folders[0];
  options.outFolder = folders[1];

  auto summary = publish(options);
  if (!summary) {
    platform::writeStandardError("halvek-publish: " + printable(summary.error().message) + "\n");
    return failedStatus;
  }
  // Objects count distinct contents, and new ones are those not already in place: 10 files with 8
  // different contents, 5 of them present from before, read "10 files, 8 objects (3 new)".
  platform::writeStandardOutput("published " + std::to_string(summary->files) + " files, " +
                                std::to_string(summary->objects) + " objects (" +
                                std::to_string(summary->newObjects) + " new), manifest " + options.outFolder +
                                "/" + options.manifestName + "\n");
  return 0;
}

}  // namespace halvek::publish
