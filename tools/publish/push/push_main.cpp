// The verb "push": a published tree to a real mirror, content before records.
#include <string>
#include <string_view>

#include "common/cli.h"
#include "common/verbs.h"
#include "platform/console.h"
#include "push.h"

namespace halvek::publish {
namespace {

// The promises made here are kept elsewhere and must change with it: which names each pass sends
// in contentPassFilters and recordPassFilters, --delay-updates in runPass, the default program in
// PushOptions.
constexpr std::string_view pushUsage =
    "usage: halvek-publish push [--dry-run] [--no-wait] [--rsync PROGRAM] ROOT DEST\n"
    "\n"
    "Copies the published tree ROOT (a mirror folder that holds \"client/\" and\n"
    "\"updates/\", or a release channel folder) to a real mirror DEST by running rsync\n"
    "twice: first every object, chunk map, replaced manifest and launcher build, then\n"
    "the manifests, updates/ready.json and release.json. Each pass puts its files in\n"
    "place at its end (--delay-updates), so a player syncing meanwhile is never sent\n"
    "to an object that is not there yet. Nothing is deleted on DEST; publish.lock and\n"
    "the tool's temporary files are never sent.\n"
    "DEST is what rsync takes: rsync://HOST/MODULE/PATH (an rsync daemon), HOST:PATH\n"
    "(over SSH) or a folder.\n"
    "  --dry-run        name what each pass would send; send nothing\n"
    "  --rsync PROGRAM  the rsync to run (default: \"rsync\" on PATH)\n"
    "  --no-wait        fail at once when a publish holds a folder's publish.lock\n"
    "                   (without it the push waits: it never runs beside a publish)\n"
    "Exit status: 0 pushed (or, with --dry-run, would be), 1 failed, 2 wrong arguments.\n"
    "Example: halvek-publish push /srv/mirror rsync://mirror1.example/halvek/\n";

// Appends to out, so the calls for both passes build one text in the order of the passes. An empty
// list adds nothing.
void listSent(std::string& out, std::string_view verb, const std::vector<std::string>& names) {
  for (const auto& name : names) out += std::string(verb) + " " + printable(name) + "\n";
}

}  // namespace

int pushMain(const Arguments& arguments) {
  PushOptions options;
  bool noWait = false;
  // The parser writes straight into options, so without --rsync the default "rsync" stays. noWait
  // is a separate variable because options.lock is made from it only after parsing.
  CommandLine line = readCommandLine(arguments, {{.name = "--dry-run", .flag = &options.dryRun},
                                                 {.name = "--no-wait", .flag = &noWait},
                                                 {.name = "--rsync", .value = intoText(options.rsync)}});
  // Comes before the count check, so that a request for help without ROOT and DEST is not answered
  // as a wrong count.
  if (auto status = helpOrUsageError(line, pushUsage)) return *status;
  // Past this line both positional arguments exist, which the indexing below relies on.
  if (auto wrong = wrongCount(line.positional, {"ROOT", "DEST"})) return usageError(*wrong, pushUsage);
  options.root = line.positional[0];
  options.destination = line.positional[1];
  options.lock = lockWaitOnStandardError(noWait);

  // A failure in either pass yields no summary: when the second fails, the content already sent is
  // not listed.
  auto summary = push(options);
  if (!summary) return failure(summary.error().message);
  std::string out;
  const std::string_view verb = options.dryRun ? "would send" : "sent";
  // With --dry-run a record's line reads "would send (records) updates/ready.json".
  listSent(out, std::string(verb) + " (content)", summary->content);
  listSent(out, std::string(verb) + " (records)", summary->records);
  // The counts leave out folders, which runPass drops from rsync's list. Twelve files and one
  // record give "pushed: 12 files of content, then 1 record, to " and the destination.
  out += std::string(options.dryRun ? "dry run: " : "pushed: ") + std::to_string(summary->content.size()) +
         " files of content, then " + std::to_string(summary->records.size()) +
         (summary->records.size() == 1 ? " record, to " : " records, to ") +
         printable(options.destination) + "\n";
  platform::writeStandardOutput(out);
  return 0;
}

}  // namespace halvek::publish
