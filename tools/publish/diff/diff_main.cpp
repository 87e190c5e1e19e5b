// The verb "diff": what a new manifest, or a client folder about to be
// published, costs the players.
#include <string>
#include <string_view>
#include <vector>

#include "common/client_manifest.h"
#include "chunk_reuse.h"
#include "diff_report.h"
#include "common/manifest_reading.h"
#include "platform/console.h"
#include "platform/files.h"
#include "common/json_output.h"
#include "common/verbs.h"

namespace halvek::publish {
namespace {

// Written by hand beside the code: the options must match those diffMain() reads, and the 128 KiB
// must match hasChunkMap(), which makes the decision.
constexpr std::string_view diffUsage =
    "usage: halvek-publish diff [--list] [--json] [--keep GLOB]... [--no-keep PATH]... [--quiet] OLD NEW\n"
    "\n"
    "What a player whose client matches the manifest OLD downloads once NEW is\n"
    "published, by the launcher's rule: every entry that is new or whose size or\n"
    "digest changed, except \"keep\" entries that find their path already there; in\n"
    "files and bytes. Also what NEW no longer lists: the launcher never deletes, so\n"
    "those files stay on the players' disks. Paths are compared without regard to\n"
    "letter case, as on Windows. NEW may be a client folder instead of a manifest:\n"
    "it is read and hashed as \"client\" would publish it, and nothing is written.\n"
    "Beside that, what such a player really fetches with chunk reuse: for a changed\n"
    "file of 128 KiB and more, its map's head, the fine records of its changed\n"
    "chunks and the fine chunks the old file lacks (the\n"
    "maps beside OLD's and NEW's objects, or made from the files themselves).\n"
    "  --list       name every such file as well: \"+\" new, \"~\" changed, \"-\" no longer listed\n"
    "  --json       one JSON document on standard output instead of the text\n"
    "  --keep GLOB  for a client folder NEW: paths marked \"keep\", as \"client --keep\"\n"
    "               (the keep flags of OLD are carried over, as \"client\" carries them)\n"
    "  --no-keep PATH  for a client folder NEW: as \"client --no-keep\"\n"
    "  --quiet      no progress on standard error while a folder is hashed\n"
    "Exit status: 0 compared, 1 a manifest the launcher refuses or a folder that\n"
    "cannot be published, 2 wrong arguments.\n"
    "Example: halvek-publish diff /srv/mirror/client/manifest-windows.json ./client\n";

// NEW as a manifest file, or as the manifest that publishing the folder would write.
// A folder as "client" would publish it over old, its keep flags carried over.
Result<sync::Manifest> newSide(const std::string& path, const sync::Manifest& old, const ManifestFlags& flags,
                               bool quiet) {
  // Anything but a folder goes to readManifest(), a missing path too, so the error for it comes
  // from there. The keep flags are not looked at for a manifest, which carries its own.
  auto info = platform::fileInfo(path);
  if (!info) return fail(info.error());
  if (info->type != platform::FileType::folder) return readManifest(path);
  // Made only for a folder, as hashing is the slow part. Its destructor ends a line left open on a
  // terminal when this function returns, before diffMain() prints anything.
  Progress progress(ProgressOutput::standardError(quiet));
  auto client = hashClient(path, flags, 0, progress);
  if (!client) return fail(client.error());
  // Changes the new manifest in place and so has to come before the comparison: a "keep" entry
  // already at the player's is not downloaded, and without the flag carried over from OLD it would
  // be counted as changed.
  if (auto carried = carryKeepFlags(old, client->manifest, flags); !carried) return fail(carried.error());
  return std::move(client->manifest);
}

}  // namespace

// Reads both sides, compares them and then prices the difference twice: whole files by the
// launcher's rule, and the bytes left with chunk reuse. The result goes to standard output,
// progress to standard error, so the JSON can be piped on.
int diffMain(const Arguments& arguments) {
  bool list = false;
  bool quiet = false;
  bool json = false;
  ManifestFlags flags;
  // The reader fills these locals through the pointers and callbacks given here, so flags is
  // complete before newSide() uses it. --keep and --no-keep append, and may be given more than
  // once.
  CommandLine line = readCommandLine(arguments, {{.name = "--list", .flag = &list},
                                                 {.name = "--json", .flag = &json},
                                                 {.name = "--quiet", .flag = &quiet},
                                                 {.name = "--keep", .value = appendedTo(flags.keepPatterns)},
                                                 {.name = "--no-keep", .value = appendedTo(flags.noKeepPaths)}});
  // A request for help or a bad option ends the run here, before any file is read.
  if (auto status = helpOrUsageError(line, diffUsage)) return *status;
  const std::vector<std::string>& positional = line.positional;
  if (auto wrong = wrongCount(positional, {"OLD", "NEW"})) return usageError(*wrong, diffUsage);
  // OLD comes first because newSide() needs its keep flags. Errors on either side get the path as
  // the user typed it in front, which tells which of the two was refused.
  auto old = readManifest(positional[0]);
  if (!old) return failure(positional[0] + ": " + old.error().message);
  auto next = newSide(positional[1], *old, flags, quiet);
  if (!next) return failure(positional[1] + ": " + next.error().message);
  const ManifestDiff diff = diffManifests(*old, *next);
  // newSide() returns only a manifest, so the kind of path is asked once more to choose where the
  // file bytes lie. A client folder has no objects yet, and its maps are made from the files; a
  // manifest has them beside it, as /srv/mirror/client/manifest-windows.json has
  // /srv/mirror/client/o. Should this second look fail, NEW is treated as a manifest.
  auto newInfo = platform::fileInfo(positional[1]);
  const bool newIsFolder = newInfo && newInfo->type == platform::FileType::folder;
  const std::uint64_t withChunks = fetchedWithChunkReuse(
      diff, publishedSide(positional[0]), newIsFolder ? folderSide(positional[1]) : publishedSide(positional[1]));
  // --list plays no part here: it is handed to the text report only. The verb's name is put in
  // first, and the members of the comparison are added to the same object.
  if (json) {
    base::OrderedValue document{{"verb", "diff"}};
    document.update(diffJson(diff, withChunks));
    return printJson(document);
  }
  platform::writeStandardOutput(diffReport(diff, list, withChunks));
  return 0;
}

}  // namespace halvek::publish
