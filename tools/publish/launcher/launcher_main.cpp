// The verb "launcher": a Windows launcher build to the update feed.
#include <string>
#include <string_view>

#include "launcher.h"
#include "platform/console.h"
#include "common/verbs.h"

namespace halvek::publish {
namespace {

// Handed to both helpOrUsageError and usageError, so help and wrong arguments share one text. The
// rules it states are enforced in publishLauncher and must be changed together with it.
constexpr std::string_view launcherUsage =
    "usage: halvek-publish launcher [--version N] [--force] [--no-wait] [--quiet] EXE ROOT\n"
    "\n"
    "Publishes the Windows launcher EXE for the mirror folder ROOT (the folder that\n"
    "holds \"client/\"): ROOT/updates/Halvek.exe, then ROOT/updates/ready.json with\n"
    "the version and the executable's SHA-256. Launchers of a lower version update\n"
    "to it. The version is the one inside EXE (its VERSIONINFO, the build's\n"
    "HALVEK_LAUNCHER_VERSION) and must be above the current ready.json's. EXE must\n"
    "be a launcher build: an x64 Windows GUI program whose VERSIONINFO names the\n"
    "product (ProductName \"HALVEK\"); nothing lifts that check.\n"
    "  --version N  the version, which must equal the one inside EXE\n"
    "  --force      publish a version other than the image's, or one not above the\n"
    "               current ready.json's, on purpose\n"
    "  --no-wait    fail at once when another publish holds ROOT/updates/publish.lock\n"
    "  --quiet      no progress on standard error\n"
    "Exit status: 0 published, 1 refused or failed, 2 wrong arguments.\n"
    "Example: halvek-publish launcher build/windows/Halvek.exe /srv/mirror\n";

}  // namespace

// Fills LauncherOptions from the command line, leaves all checking of the build to publishLauncher
// and turns its result into output and an exit status.
int launcherMain(const Arguments& arguments) {
  LauncherOptions options;
  bool quiet = false;
  bool noWait = false;
  // The options write straight into these variables, so options, quiet and noWait have to be
  // declared before this call and hold their final values just after it.
  CommandLine line = readCommandLine(arguments, {{.name = "--version", .value = intoInteger("--version", options.version)},
                                                 {.name = "--force", .flag = &options.force},
                                                 {.name = "--no-wait", .flag = &noWait},
                                                 {.name = "--quiet", .flag = &quiet}});
  // Help and option errors end the run before the positional arguments are counted, so "--help"
  // works without EXE and ROOT.
  if (auto status = helpOrUsageError(line, launcherUsage)) return *status;
  const std::vector<std::string>& positional = line.positional;
  // Has to precede the indexing below, which relies on exactly two positional arguments.
  if (auto wrong = wrongCount(positional, {"EXE", "ROOT"})) return usageError(*wrong, launcherUsage);
  options.executable = positional[0];
  options.root = positional[1];
  // Set here and not at the declaration, since quiet and noWait are known only once the line is
  // parsed.
  options.progress = ProgressOutput::standardError(quiet);
  options.lock = lockWaitOnStandardError(noWait);

  auto summary = publishLauncher(options);
  if (!summary) return failure(summary.error().message);
  // Notes go to standard error, which leaves standard output with the single result line for
  // scripts. A failed publish returns above, so its notes are not shown.
  for (const auto& note : summary->notes) platform::writeStandardError("halvek-publish: " + printable(note) + "\n");
  platform::writeStandardOutput("published launcher version " + std::to_string(summary->version) + " (" +
                                std::to_string(summary->size) + " bytes, sha256 " + summary->digest + ") in " +
                                printable(options.root) + "/updates\n");
  return 0;
}

}  // namespace halvek::publish
