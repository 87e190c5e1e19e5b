// The verb "client": a client folder to a mirror's manifest and objects.
#include <chrono>
#include <string>
#include <string_view>

#include "diff/chunk_reuse.h"
#include "diff/diff_report.h"
#include "diff/manifest_diff.h"
#include "platform/console.h"
#include "publish.h"
#include "common/default_manifest.h"
#include "common/json_output.h"
#include "common/verbs.h"

namespace halvek::publish {
namespace {

// The one %s is where the default manifest name goes, so clientUsage is the way to show this text.
// The rules for --json and for the number of folders are enforced in clientMain and have to stay
// in step with it.
constexpr std::string_view clientUsageText =
    "usage: halvek-publish client [--manifest-name NAME] [--version N] [--force] [--keep GLOB]... [--exec GLOB]...\n"
    "                             [--no-keep PATH]... [--dry-run [--json]] [--no-wait] [--quiet] CLIENT_DIR OUT_DIR\n"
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
    "  --keep GLOB           mark matching paths \"keep\": never replaced once present;\n"
    "                        a path the current manifest marks keep stays marked\n"
    "  --no-keep PATH        drop the keep flag of this path (the whole path below CLIENT_DIR)\n"
    "  --exec GLOB           mark matching paths \"x\": made executable when downloaded\n"
    "  --dry-run             read and hash CLIENT_DIR and print what would be written\n"
    "                        (new objects, their bytes, the manifest's changes) and what\n"
    "                        players fetch with chunk reuse, as \"diff\" counts it; write nothing\n"
    "  --json                with --dry-run: one JSON document on standard output instead\n"
    "                        of the text\n"
    "  --no-wait             fail at once when another publish holds OUT_DIR/publish.lock\n"
    "                        (without it, the run waits for that one to end)\n"
    "  --quiet               no progress on standard error\n"
    "A GLOB is matched against the whole \"/\"-separated path below CLIENT_DIR:\n"
    "\"*\" matches any run of characters, \"/\" included; \"?\" one character.\n"
    "A run longer than two seconds shows its progress on standard error.\n"
    "Exit status: 0 published (or, with --dry-run, would be), 1 refused or failed,\n"
    "2 wrong arguments.\n"
    "Example: halvek-publish client --keep 'settings.ini' --exec '*.exe' ./client /srv/mirror/client\n";

std::string clientUsage() { return withDefaultManifestName(clientUsageText); }

// Shared by the dry run and the real run, so both count in the same words, for example "10 objects
// (2 new, 1 repaired, 7 kept)".
std::string objectCounts(const PublishSummary& summary) {
  return std::to_string(summary.objects) + (summary.objects == 1 ? " object" : " objects") + " (" +
         std::to_string(summary.newObjects) + " new, " + std::to_string(summary.repairedObjects) + " repaired, " +
         std::to_string(summary.keptObjects) + " kept)";
}

// The manifest's changes as "diff" of the live manifest and the folder shows
// them, with the same count of what chunk reuse fetches.
struct DryRunDiff {
  ManifestDiff diff;
  // Bytes players would fetch with chunk reuse. It is kept beside the diff because it is worked
  // out from the files on both sides and not from the two manifests alone.
  std::uint64_t withChunkReuse = 0;
};

DryRunDiff dryRunDiff(const PublishOptions& options, const PublishSummary& summary) {
  // Before a first publish there is no current manifest; an empty one stands in for it, so every
  // file of the folder shows as added.
  DryRunDiff made{.diff = diffManifests(summary.current.value_or(sync::Manifest{}), summary.next)};
  // The old side is read from OUT_DIR, which still holds the live manifest because a dry run wrote
  // nothing. After a real publish the same path would lead to the new manifest, and the comparison
  // would be of the folder with itself.
  made.withChunkReuse = fetchedWithChunkReuse(made.diff, publishedSide(options.outFolder + "/" + options.manifestName),
                                              folderSide(options.clientFolder));
  return made;
}

std::string dryRunReport(const PublishOptions& options, const PublishSummary& summary, const DryRunDiff& diff) {
  std::string out = "dry run: nothing written\n";
  if (summary.unchanged) out += "no change: the live manifest already lists these files; a publish writes nothing\n";
  // Repaired objects are written again and so count with the new ones: 2 new, 1 repaired and 7
  // kept read "would write 3 of 10 objects".
  out += "would write " + std::to_string(summary.newObjects + summary.repairedObjects) + " of " +
         objectCounts(summary) + ": " + std::to_string(summary.bytesWritten) + " bytes (" +
         megabytes(summary.bytesWritten) + "); " + std::to_string(summary.bytesReused) +
         " bytes already there (their content is verified when published)\n";
  // The free space is optional; when it is not known the line is left out, so no claim is made
  // either way.
  if (summary.freeBytes) {
    // Exactly as much as needed counts as enough. With 600 bytes free and 1000 to write the line
    // says that 400 more are needed; the subtraction is made only in the branch where bytesWritten
    // is the larger, so it cannot fall below zero. A shortage is told here but does not change the
    // exit status.
    out += "free where the objects go: " + std::to_string(*summary.freeBytes) + " bytes (" +
           megabytes(*summary.freeBytes) + ")" +
           (*summary.freeBytes >= summary.bytesWritten
                ? std::string(", enough")
                : ", NOT enough: " + std::to_string(summary.bytesWritten - *summary.freeBytes) + " bytes more are needed") +
           "\n";
  }
  out += "manifest " + printable(options.outFolder + "/" + options.manifestName) + ": version ";
  out += summary.previousVersion ? std::to_string(*summary.previousVersion) + " -> " : std::string("none -> ");
  out += std::to_string(summary.version) + ", " + fileCount(summary.files) + "\n";
  out += diffReport(diff.diff, true, diff.withChunkReuse);
  return out;
}

base::OrderedValue dryRunJson(const PublishOptions& options, const PublishSummary& summary, const DryRunDiff& diff) {
  base::OrderedValue document;
  document["verb"] = "client";
  document["dryRun"] = true;
  document["manifest"] = options.outFolder + "/" + options.manifestName;
  // Without a previous version the key stays in the document with an empty value, so a reader can
  // tell "no manifest yet" from a version number. freeBytes below follows the same rule.
  document["versionFrom"] = summary.previousVersion ? base::OrderedValue(*summary.previousVersion) : base::OrderedValue();
  document["version"] = summary.version;
  document["files"] = summary.files;
  base::OrderedValue objects;
  objects["total"] = summary.objects;
  objects["new"] = summary.newObjects;
  objects["repaired"] = summary.repairedObjects;
  objects["kept"] = summary.keptObjects;
  document["objects"] = std::move(objects);
  // In a dry run the summary's bytesWritten is what a publish would write, hence the other name in
  // the document.
  document["bytesToWrite"] = summary.bytesWritten;
  document["bytesThere"] = summary.bytesReused;
  document["freeBytes"] = summary.freeBytes ? base::OrderedValue(*summary.freeBytes) : base::OrderedValue();
  document["notes"] = summary.notes;
  document["diff"] = diffJson(diff.diff, diff.withChunkReuse);
  return document;
}

}  // namespace

// Turns the arguments into PublishOptions, lets publish do the work and words the outcome. A dry
// run goes through the same call, with options.dryRun set, so its figures come from publish and
// not from a second count made here.
int clientMain(const Arguments& arguments) {
  PublishOptions options{.manifestName = defaultManifestName, .now = unixSeconds()};
  bool quiet = false;
  bool noWait = false;
  bool json = false;
  const std::string usage = clientUsage();
  // Values go straight into options and the flags above, so after a wrong argument these may be
  // half filled; the test that follows returns before anything uses them.
  CommandLine line = readCommandLine(
      arguments, {{.name = "--force", .flag = &options.force},
                  {.name = "--dry-run", .flag = &options.dryRun},
                  {.name = "--quiet", .flag = &quiet},
                  {.name = "--no-wait", .flag = &noWait},
                  {.name = "--json", .flag = &json},
                  {.name = "--manifest-name", .value = intoFileName("--manifest-name", options.manifestName)},
                  {.name = "--version", .value = intoInteger("--version", options.version)},
                  {.name = "--keep", .value = appendedTo(options.flags.keepPatterns)},
                  {.name = "--exec", .value = appendedTo(options.flags.execPatterns)},
                  {.name = "--no-keep", .value = appendedTo(options.flags.noKeepPaths)}});
  if (auto status = helpOrUsageError(line, usage)) return *status;
  // A real run has no JSON form, so the option is refused instead of being ignored, which would
  // hand plain text to a program expecting a document.
  if (json && !options.dryRun) return usageError("--json goes with --dry-run", usage);
  const std::vector<std::string>& folders = line.positional;
  // Has to come before the two folders are taken by index.
  if (auto wrong = wrongCount(folders, {"CLIENT_DIR", "OUT_DIR"})) return usageError(*wrong, usage);
  options.clientFolder = folders[0];
  options.outFolder = folders[1];
  options.progress = ProgressOutput::standardError(quiet);
  options.lock = lockWaitOnStandardError(noWait);

  auto summary = publish(options);
  if (!summary) return failure(summary.error().message);
  // Notes go to standard error so that standard output holds nothing but the result, which with
  // --json must be a single document. They are printed before the outcomes part, so all of them
  // show the notes.
  for (const auto& note : summary->notes) platform::writeStandardError("halvek-publish: " + printable(note) + "\n");
  // A dry run does not stop here even when nothing changed: it still owes its report or JSON
  // document, and dryRunReport has its own line for this case.
  if (summary->unchanged && !options.dryRun) {
    platform::writeStandardOutput("no change: the manifest " + printable(options.outFolder + "/" + options.manifestName) +
                                  " version " + std::to_string(summary->previousVersion.value_or(0)) +
                                  " already lists these " + fileCount(summary->files) +
                                  " and every object is there; nothing written (--force publishes a new version)\n");
    return 0;
  }
  if (options.dryRun) {
    // Made once, before the choice of format, so the text and the JSON document are built from the
    // same figures.
    const DryRunDiff diff = dryRunDiff(options, *summary);
    if (json) return printJson(dryRunJson(options, *summary, diff));
    platform::writeStandardOutput(dryRunReport(options, *summary, diff));
    return 0;
  }
  // Chunk maps are mentioned only when some were written, and the copy of the replaced manifest
  // only when the summary names one, so a run without them gets a shorter line.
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
