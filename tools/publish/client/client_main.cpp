// The verb "client": a client folder to a mirror's manifest and objects.
#include <chrono>
#include <string>
#include <string_view>

#include "base/path_rule.h"
#include "diff_report.h"
#include "manifest_diff.h"
#include "platform/console.h"
#include "platform/device_name.h"
#include "publish.h"
#include "default_manifest.h"
#include "verbs.h"

namespace halvek::publish {
namespace {

constexpr std::string_view clientUsageText =
    "usage: halvek-publish client [--manifest-name NAME] [--version N] [--force] [--keep GLOB]... [--exec GLOB]...\n"
    "                             [--dry-run] [--quiet] CLIENT_DIR OUT_DIR\n"
    "\n"
    "Writes the manifest of every regular file below CLIENT_DIR to OUT_DIR/NAME and\n"
    "each distinct content once to OUT_DIR/o/<sha256>. An object already there is\n"
    "read and kept only when its content has its digest, and written again when it\n"
    "does not. Beside each object of 128 KiB and more, its chunk map o/<sha256>.chunks\n"
    "(made anew when the object is, or when the one there does not fit it) lets a\n"
    "player fetch only the chunks it lacks. The manifest replaced is kept as\n"
    "OUT_DIR/replaced/<date>.<version>.NAME,\n"
    "for \"prune\".\n"
    "  --manifest-name NAME  file name of the manifest (default: the build's, \"%s\")\n"
    "  --version N           the manifest's version, above the current one's (default: the\n"
    "                        current Unix time, or one above the current version if higher)\n"
    "  --force               publish a version that is not above the current one, on purpose\n"
    "  --keep GLOB           mark matching paths \"keep\": never replaced once present\n"
    "  --exec GLOB           mark matching paths \"x\": made executable when downloaded\n"
    "  --dry-run             read and hash CLIENT_DIR and print what would be written\n"
    "                        (new objects, their bytes, the manifest's changes); write nothing\n"
    "  --quiet               no progress on standard error\n"
    "A GLOB is matched against the whole \"/\"-separated path below CLIENT_DIR:\n"
    "\"*\" matches any run of characters, \"/\" included; \"?\" one character.\n"
    "A run longer than two seconds shows its progress on standard error.\n"
    "Exit status: 0 published (or, with --dry-run, would be), 1 refused or failed,\n"
    "2 wrong arguments.\n"
    "Example: halvek-publish client --keep 'settings.ini' --exec '*.exe' ./client /srv/mirror/client\n";

std::string clientUsage() { return withDefaultManifestName(clientUsageText); }

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string objectCounts(const PublishSummary& summary) {
  return std::to_string(summary.objects) + (summary.objects == 1 ? " object" : " objects") + " (" +
         std::to_string(summary.newObjects) + " new, " + std::to_string(summary.repairedObjects) + " repaired, " +
         std::to_string(summary.keptObjects) + " kept)";
}

std::string dryRunReport(const PublishOptions& options, const PublishSummary& summary) {
  std::string out = "dry run: nothing written\n";
  out += "would write " + std::to_string(summary.newObjects + summary.repairedObjects) + " of " +
         objectCounts(summary) + ": " + std::to_string(summary.bytesWritten) + " bytes (" +
         megabytes(summary.bytesWritten) + "); " + std::to_string(summary.bytesReused) +
         " bytes already there (their content is verified when published)\n";
  out += "manifest " + printable(options.outFolder + "/" + options.manifestName) + ": version ";
  out += summary.previousVersion ? std::to_string(*summary.previousVersion) + " -> " : std::string("none -> ");
  out += std::to_string(summary.version) + ", " + fileCount(summary.files) + "\n";
  out += diffReport(diffManifests(summary.current.value_or(sync::Manifest{}), summary.next), true);
  return out;
}

}  // namespace

int clientMain(const Arguments& arguments) {
  PublishOptions options{.manifestName = defaultManifestName, .now = unixSeconds()};
  bool quiet = false;
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      platform::writeStandardOutput(clientUsage());
      return 0;
    }
    if (argument == "--force" || argument == "--dry-run" || argument == "--quiet") {
      (argument == "--force" ? options.force : argument == "--dry-run" ? options.dryRun : quiet) = true;
      continue;
    }
    bool takesValue = argument == "--manifest-name" || argument == "--version" || argument == "--keep" ||
                      argument == "--exec";
    if (!takesValue) {
      if (argument.starts_with("--")) return usageError("unknown option " + argument, clientUsage());
      folders.push_back(argument);
      continue;
    }
    if (i + 1 == arguments.size()) return usageError(argument + " needs a value", clientUsage());
    const std::string& value = arguments[++i];
    if (argument == "--manifest-name") {
      // Joined to OUT_DIR as one file name.
      if (!base::valid(value, platform::namesDevice) || value.find('/') != std::string::npos) {
        return usageError("--manifest-name \"" + value + "\" is not a plain file name", clientUsage());
      }
      options.manifestName = value;
    } else if (argument == "--version") {
      auto version = integer(value);
      if (!version) return usageError("--version \"" + value + "\" is not a decimal integer", clientUsage());
      options.version = *version;
    } else if (argument == "--keep") {
      options.flags.keepPatterns.push_back(value);
    } else {
      options.flags.execPatterns.push_back(value);
    }
  }
  if (auto wrong = wrongCount(folders, {"CLIENT_DIR", "OUT_DIR"})) return usageError(*wrong, clientUsage());
  options.clientFolder = folders[0];
  options.outFolder = folders[1];
  options.progress = ProgressOutput::standardError(quiet);

  auto summary = publish(options);
  if (!summary) return failure(summary.error().message);
  for (const auto& note : summary->notes) platform::writeStandardError("halvek-publish: " + printable(note) + "\n");
  if (options.dryRun) {
    platform::writeStandardOutput(dryRunReport(options, *summary));
    return 0;
  }
  std::string out = "published " + fileCount(summary->files) + ", " + objectCounts(*summary) + ": " +
                    std::to_string(summary->bytesWritten) + " bytes written, " +
                    std::to_string(summary->bytesReused) + " bytes reused" +
                    (summary->mapsWritten == 0 ? std::string()
                                               : ", " + std::to_string(summary->mapsWritten) +
                                                     (summary->mapsWritten == 1 ? " chunk map" : " chunk maps") +
                                                     " written") +
                    "; manifest " +
                    printable(options.outFolder + "/" + options.manifestName) + " version " +
                    std::to_string(summary->version);
  if (!summary->keptCopy.empty()) out += ", the one it replaced kept as " + printable(summary->keptCopy);
  platform::writeStandardOutput(out + "\n");
  return 0;
}

}  // namespace halvek::publish
