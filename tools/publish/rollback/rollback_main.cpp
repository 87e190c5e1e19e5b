// The verb "rollback": the content of a replaced manifest live again, as a new version.
#include <chrono>
#include <string>
#include <string_view>

#include "common/cli.h"
#include "common/default_manifest.h"
#include "common/verbs.h"
#include "platform/console.h"
#include "rollback.h"

namespace halvek::publish {
namespace {

// The "%s" is filled in by withDefaultManifestName before the text is shown, so the placeholder
// has to survive every edit.
constexpr std::string_view rollbackUsageText =
    "usage: halvek-publish rollback [--to VERSION] [--manifest-name NAME] [--no-wait] [--quiet] MIRROR\n"
    "\n"
    "Publishes the content of a manifest that client/NAME replaced (kept by \"client\"\n"
    "as client/replaced/<date>.<version>.NAME) as a new version of client/NAME in the\n"
    "mirror folder MIRROR (the folder that holds \"client/\"): versions only go up, for\n"
    "the players' launchers as well, so the old content gets a version above the live\n"
    "one (the current Unix time, or one above the live version if higher). Every object\n"
    "it lists must be there with its size and digest; the live manifest is kept as a\n"
    "dated copy, as a publish keeps it.\n"
    "  --to VERSION          the version whose content goes live again (default: the\n"
    "                        manifest the live one replaced, the latest copy)\n"
    "  --manifest-name NAME  file name of the manifest (default: the build's, \"%s\")\n"
    "  --no-wait             fail at once when a publish holds client/publish.lock\n"
    "  --quiet               no progress on standard error\n"
    "Exit status: 0 rolled back, 1 refused or failed, 2 wrong arguments.\n"
    "Example: halvek-publish rollback --to 1767200000 /srv/mirror\n";

}  // namespace

// Fills RollbackOptions, calls rollback and words its summary as one line. That line is reached
// only when the rollback succeeded.
int rollbackMain(const Arguments& arguments) {
  // The manifest name is a default that --manifest-name may overwrite, while the time has no
  // option. It is read before any wait for the lock, so a publish that ends meanwhile may leave a
  // higher live version; rollback covers that by going at least one above it.
  RollbackOptions options{.manifestName = defaultManifestName, .now = unixSeconds()};
  bool quiet = false;
  bool noWait = false;
  const std::string usage = withDefaultManifestName(rollbackUsageText);
  CommandLine line = readCommandLine(
      arguments, {{.name = "--to", .value = intoInteger("--to", options.to)},
                  {.name = "--manifest-name", .value = intoFileName("--manifest-name", options.manifestName)},
                  {.name = "--no-wait", .flag = &noWait},
                  {.name = "--quiet", .flag = &quiet}});
  if (auto status = helpOrUsageError(line, usage)) return *status;
  if (auto wrong = wrongCount(line.positional, {"MIRROR"})) return usageError(*wrong, usage);
  options.root = line.positional[0];
  // Progress and lock wait are set here and not with the other defaults above, because quiet and
  // noWait hold the caller's choice only after parsing.
  options.progress = ProgressOutput::standardError(quiet);
  options.lock = lockWaitOnStandardError(noWait);

  auto summary = rollback(options);
  if (!summary) return failure(summary.error().message);
  // With content 100, live version 300 and time 400 the line says that the content of version 100
  // is live as version 400, replacing version 300. The "kept as" part is left out when no copy was
  // named.
  platform::writeStandardOutput("rolled back: the content of version " + std::to_string(summary->content) + " (" +
                                printable(summary->copy) + ", " + std::to_string(summary->files) +
                                " files) is live as version " + std::to_string(summary->version) +
                                ", replacing version " + std::to_string(summary->from) +
                                (summary->keptCopy.empty() ? std::string() : ", kept as " + printable(summary->keptCopy)) +
                                "\n");
  return 0;
}

}  // namespace halvek::publish
