// The verb "prune": objects no recent manifest needs, removed from a mirror.
#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/cli.h"
#include "platform/console.h"
#include "common/progress.h"
#include "channel_prune.h"
#include "prune.h"
#include "common/default_manifest.h"
#include "common/json_output.h"
#include "common/verbs.h"

namespace halvek::publish {
namespace {

// The defaults 3, 7 and 3 are written out here by hand and repeat the initial values of
// keepManifests, olderThanDays and keepRecords, so a change to one of those has to be made here
// too. The "%s" is a placeholder: the text goes through pruneUsage before it is shown.
constexpr std::string_view pruneUsageText =
    "usage: halvek-publish prune [--manifest-name NAME] [--keep-manifests N] [--older-than DAYS] [--dry-run] [--json] [--no-wait]\n"
    "                             [--channel DIR [--keep-records N]] [MIRROR]\n"
    "\n"
    "Removes from the mirror folder MIRROR (the folder that holds \"client/\") every\n"
    "object client/o/<sha256>, with its chunk map <sha256>.chunks, that neither the\n"
    "manifest client/NAME nor the manifests it replaced lately list, once it is\n"
    "older than DAYS: players still syncing an earlier manifest never meet a missing\n"
    "object. \"client\" keeps each manifest it replaces as client/replaced/<date>.<version>.NAME;\n"
    "the last N of them and every one replaced within DAYS are kept and read, older\n"
    "ones are removed after the objects.\n"
    "  --manifest-name NAME  file name of the manifest (default: the build's, \"%s\")\n"
    "  --keep-manifests N    replaced manifests kept whatever their age (default 3)\n"
    "  --older-than DAYS     the grace period in days (default 7)\n"
    "  --dry-run             name what would be removed; remove nothing\n"
    "  --no-wait             fail at once when a publish holds client/publish.lock\n"
    "  --json                one JSON document on standard output instead of the text\n"
    "  --channel DIR         the release channel DIR as well (or alone, without MIRROR):\n"
    "                        every archive <sha256>.zip, with its chunk map, that neither\n"
    "                        release.json nor the last N records \"release\" replaced\n"
    "                        (kept as DIR/replaced/) name; older copies after them\n"
    "  --keep-records N      replaced release records whose archives stay (default 3)\n"
    "Nothing is removed unless the current manifest and each replaced one read are\n"
    "ones the launcher reads.\n"
    "Exit status: 0 pruned (or, with --dry-run, would be), 1 refused or failed,\n"
    "2 wrong arguments.\n"
    "Example: halvek-publish prune --dry-run --older-than 14 /srv/mirror\n";

std::string pruneUsage() { return withDefaultManifestName(pruneUsageText); }

// Exactly 1 takes the singular, so zero reads as a plural: "0 objects", "1 object", "2 objects".
std::string count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

// The mirror comes first and the channel second, and both add to one document and one text, which
// are written at the very end. A failure returns at once, so a mirror that could not be pruned
// leaves the channel untouched.
int pruneMain(const Arguments& arguments) {
  // The clock is read once, here, so prune judges the replaced copies and the objects against the
  // same moment.
  PruneOptions options{.manifestName = defaultManifestName, .now = unixSeconds()};
  ChannelPruneOptions channel;
  bool noWait = false;
  bool json = false;
  const std::string usage = pruneUsage();
  // Makes the reader for one numeric option; the reader returns the error text, or nullopt once
  // the number is stored. The range is checked before the cast because the two keep counts are
  // unsigned: -1 would otherwise become a huge count and no copy would ever expire. So "5" is
  // stored as 5, while "-1" and "1000001" give the error text. Zero is allowed: --keep-manifests 0
  // leaves the grace period alone to decide which copies stay. target is held by reference, so the
  // variable has to outlive the reading of the command line.
  auto wholeNumber = [](std::string_view name, auto& target) -> Option::TakeValue {
    return [name, &target](const std::string& value) -> std::optional<std::string> {
      auto number = integer(value);
      if (!number || *number < 0 || *number > 1'000'000) {
        return std::string(name) + " \"" + value + "\" is not a whole number from 0 to 1000000";
      }
      target = static_cast<std::remove_reference_t<decltype(target)>>(*number);
      return std::nullopt;
    };
  };
  // The values go straight into options, channel and the two flags through the pointers and
  // references handed over here. None of them is to be used until the check below has let the line
  // through.
  CommandLine line = readCommandLine(
      arguments, {{.name = "--dry-run", .flag = &options.dryRun},
                  {.name = "--no-wait", .flag = &noWait},
                  {.name = "--json", .flag = &json},
                  {.name = "--manifest-name", .value = intoFileName("--manifest-name", options.manifestName)},
                  {.name = "--keep-manifests", .value = wholeNumber("--keep-manifests", options.keepManifests)},
                  {.name = "--older-than", .value = wholeNumber("--older-than", options.olderThanDays)},
                  {.name = "--channel", .value = intoText(channel.channel)},
                  {.name = "--keep-records", .value = wholeNumber("--keep-records", channel.keepRecords)}});
  if (auto status = helpOrUsageError(line, usage)) return *status;
  const std::vector<std::string>& positional = line.positional;
  // A channel may be pruned alone.
  const bool channelAlone = !channel.channel.empty() && positional.empty();
  // With --channel DIR and no MIRROR the mirror half is skipped and options.mirror stays empty.
  // With neither, channelAlone is false and the missing MIRROR is a usage error. positional[0] is
  // read only past the count check, since the list may be empty before it.
  if (!channelAlone) {
    if (auto wrong = wrongCount(positional, {"MIRROR"})) return usageError(*wrong, usage);
    options.mirror = positional[0];
  }
  // The lock setting depends on --no-wait, so it can be made only after parsing. The lock and
  // dry-run settings are then copied to the channel, so that a dry run covers both halves; without
  // the copy, the channel would be pruned for real.
  options.lock = lockWaitOnStandardError(noWait);
  channel.lock = options.lock;
  channel.dryRun = options.dryRun;

  base::OrderedValue document{{"verb", "prune"}, {"dryRun", options.dryRun}};
  std::string out;
  const std::string removing = options.dryRun ? "would remove " : "removed ";
  if (!channelAlone) {
    auto summary = prune(options);
    if (!summary) return failure(summary.error().message);
    // Notes go to standard error, which keeps standard output to the single document under --json;
    // the document carries them too.
    for (const auto& note : summary->notes) platform::writeStandardError("halvek-publish: " + printable(note) + "\n");
    document["removed"] = summary->removed;
    document["removedObjects"] = summary->removedObjects;
    document["removedBytes"] = summary->removedBytes;
    document["removedCopies"] = summary->removedCopies;
    document["removedTemporaries"] = summary->removedTemporaries;
    document["keptObjects"] = summary->keptObjects;
    document["manifestsRead"] = summary->manifestsRead;
    document["notes"] = summary->notes;
    // The text of a real run gives counts only, so its names are to be had from the document's
    // "removed" list.
    if (options.dryRun) {
      for (const auto& name : summary->removed) out += "would remove " + printable(name) + "\n";
    }
    // Temporaries are mentioned only when there were some, though the document gives their number
    // even at zero. With the current manifest and three copies read and 7 days of grace, the line
    // ends "listed by 4 manifests or younger than 7 days".
    out += removing + count(summary->removedObjects, "object", "objects") + " (" +
           std::to_string(summary->removedBytes) + " bytes, " + megabytes(summary->removedBytes) + ") and " +
           count(summary->removedCopies, "replaced manifest", "replaced manifests") +
           (summary->removedTemporaries == 0
                ? std::string()
                : ", and " + count(summary->removedTemporaries, "temporary", "temporaries") + " of interrupted runs") +
           "; kept " + count(summary->keptObjects, "object", "objects") + ", listed by " +
           count(summary->manifestsRead, "manifest", "manifests") + " or younger than " +
           count(static_cast<std::size_t>(options.olderThanDays), "day", "days") + "\n";
  }
  if (!channel.channel.empty()) {
    auto summary = pruneChannel(channel);
    if (!summary) return failure(summary.error().message);
    for (const auto& note : summary->notes) platform::writeStandardError("halvek-publish: " + printable(note) + "\n");
    // The channel's results sit in an object of their own because several keys, such as "removed"
    // and "notes", are also used for the mirror. When the channel is pruned alone, only "verb" and
    // "dryRun" stand beside it.
    document["channel"] = base::OrderedValue{{"removed", summary->removed},
                                             {"removedArchives", summary->removedArchives},
                                             {"removedBytes", summary->removedBytes},
                                             {"removedCopies", summary->removedCopies},
                                             {"keptArchives", summary->keptArchives},
                                             {"recordsRead", summary->recordsRead},
                                             {"notes", summary->notes}};
    // The names are relative to the channel's folder, not the mirror's, so the suffix tells the
    // two lists apart in the one text.
    if (options.dryRun) {
      for (const auto& name : summary->removed) out += "would remove " + printable(name) + " (channel)\n";
    }
    out += removing + "from the channel " + count(summary->removedArchives, "release archive", "release archives") +
           " (" + std::to_string(summary->removedBytes) + " bytes, " + megabytes(summary->removedBytes) + ") and " +
           count(summary->removedCopies, "replaced record", "replaced records") + "; kept " +
           count(summary->keptArchives, "archive", "archives") + ", named by " +
           count(summary->recordsRead, "record", "records") + "\n";
  }
  // The text has been built by now either way, but only one of the two forms is printed.
  if (json) return printJson(document);
  platform::writeStandardOutput(out);
  return 0;
}

}  // namespace halvek::publish
