// The operator's verbs: reading what is published, before the players do.
#include <string>
#include <string_view>
#include <vector>

#include "base/path_rule.h"
#include "manifest_diff.h"
#include "mirror_check.h"
#include "platform/console.h"
#include "platform/device_name.h"
#include "release/release_record.h"
#include "verbs.h"

namespace halvek::publish {
namespace {

constexpr std::string_view checkUsageText =
    "usage: halvek-publish check [--manifest-name NAME] [--channel DIR --release-key HEX] MIRROR\n"
    "\n"
    "Reads the mirror folder MIRROR (the folder that holds \"client/\" and, when a\n"
    "launcher is published, \"updates/\") as the launcher reads it: the manifest\n"
    "client/NAME decodes under the launcher's rules, no two paths differ only in\n"
    "letter case, every object client/o/<sha256> is there with the listed size and\n"
    "digest, and updates/ready.json, if present, names updates/Halvek.exe by its\n"
    "digest. With --channel, the release channel folder DIR as well: release.json\n"
    "verifies with the public key HEX and its archive is there with its digest.\n"
    "  --manifest-name NAME  file name of the manifest (default: the build's, \"%s\")\n"
    "Prints what it read and every fault; a long run reports its progress on\n"
    "standard error.\n"
    "Exit status: 0 no fault, 1 a fault found, 2 wrong arguments.\n";

constexpr std::string_view diffUsage =
    "usage: halvek-publish diff [--list] OLD NEW\n"
    "\n"
    "What a player whose client matches the manifest OLD downloads once NEW is\n"
    "published, by the launcher's rule: every entry that is new or whose size or\n"
    "digest changed, except \"keep\" entries that find their path already there; in\n"
    "files and bytes. Also what NEW no longer lists: the launcher never deletes, so\n"
    "those files stay on the players' disks. Paths are compared without regard to\n"
    "letter case, as on Windows.\n"
    "  --list  name every such file as well: \"+\" new, \"~\" changed, \"-\" no longer listed\n"
    "Exit status: 0 compared, 1 a manifest the launcher refuses, 2 wrong arguments.\n";

// The launcher's manifest name as this build was configured, passed in by the build.
constexpr const char* defaultManifestName = HALVEK_MANIFEST_NAME;

std::string checkUsage() {
  std::string text(checkUsageText);
  text.replace(text.find("%s"), 2, defaultManifestName);
  return text;
}

std::string files(std::size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

std::string amount(std::size_t count, std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes + 50'000) / 100'000;
  return files(count) + ", " + std::to_string(bytes) + " bytes (" + std::to_string(tenths / 10) + "." +
         std::to_string(tenths % 10) + " MB)";
}

void listEntries(std::string& out, char mark, const std::vector<DiffEntry>& entries) {
  for (const auto& entry : entries) {
    out += "  ";
    out += mark;
    out += " " + printable(entry.path) + " (" + std::to_string(entry.size) + " bytes)\n";
  }
}

}  // namespace

int checkMain(const Arguments& arguments) {
  CheckOptions options{.manifestName = defaultManifestName};
  std::vector<std::string> positional;
  bool keyGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      platform::writeStandardOutput(checkUsage());
      return 0;
    }
    if (argument == "--manifest-name" || argument == "--channel" || argument == "--release-key") {
      if (i + 1 == arguments.size()) return usageError(argument + " needs a value", checkUsage());
      const std::string& value = arguments[++i];
      if (argument == "--manifest-name") {
        options.manifestName = value;
      } else if (argument == "--channel") {
        options.channel = value;
      } else {
        options.releaseKey = value;
        keyGiven = true;
      }
    } else if (argument.starts_with("--")) {
      return usageError("unknown option " + argument, checkUsage());
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 1) return usageError("MIRROR is needed", checkUsage());
  // Joined to the client folder as one file name, as the client verb takes it.
  if (!base::valid(options.manifestName, platform::namesDevice) || options.manifestName.find('/') != std::string::npos) {
    return usageError("--manifest-name \"" + options.manifestName + "\" is not a plain file name", checkUsage());
  }
  if (options.channel.empty() != !keyGiven) {
    return usageError("--channel and --release-key go together", checkUsage());
  }
  if (keyGiven && release::releaseKeyBytes(options.releaseKey).size() != 32) {
    return usageError("--release-key is not 64 hexadecimal digits", checkUsage());
  }
  options.mirror = positional[0];

  auto report = checkMirror(options, [](std::string_view line) {
    platform::writeStandardError(std::string(line) + "\n");
  });
  std::string out;
  for (const auto& line : report.checked) out += printable(line) + "\n";
  for (const auto& line : report.faults) out += "FAULT " + printable(line) + "\n";
  out += report.faults.empty() ? "no fault found\n" : std::to_string(report.faults.size()) + " faults found\n";
  platform::writeStandardOutput(out);
  return report.faults.empty() ? 0 : failedStatus;
}

int diffMain(const Arguments& arguments) {
  bool list = false;
  std::vector<std::string> positional;
  for (const std::string& argument : arguments) {
    if (isHelp(argument)) {
      platform::writeStandardOutput(std::string(diffUsage));
      return 0;
    }
    if (argument == "--list") {
      list = true;
    } else if (argument.starts_with("--")) {
      return usageError("unknown option " + argument, diffUsage);
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 2) return usageError("OLD and NEW are needed", diffUsage);
  auto old = readManifest(positional[0]);
  if (!old) return failure(positional[0] + ": " + old.error().message);
  auto next = readManifest(positional[1]);
  if (!next) return failure(positional[1] + ": " + next.error().message);

  const ManifestDiff diff = diffManifests(*old, *next);
  std::string out = "download: " + amount(diff.added.size() + diff.changed.size(),
                                          totalSize(diff.added) + totalSize(diff.changed)) + "\n";
  out += "  new: " + amount(diff.added.size(), totalSize(diff.added)) + "\n";
  out += "  changed: " + amount(diff.changed.size(), totalSize(diff.changed)) + "\n";
  out += "not fetched: " + files(diff.unchanged) + " unchanged, " + files(diff.kept.size()) +
         " marked keep and already there\n";
  out += "no longer listed: " + amount(diff.unlisted.size(), totalSize(diff.unlisted)) +
         ", left on the players' disks\n";
  if (list) {
    listEntries(out, '+', diff.added);
    listEntries(out, '~', diff.changed);
    listEntries(out, '-', diff.unlisted);
  }
  platform::writeStandardOutput(out);
  return 0;
}

}  // namespace halvek::publish
