// The verbs of signed releases, in the native build (the archive writer is libzip).
#include <string_view>

#include "platform/console.h"
#include "release.h"
#include "common/verbs.h"

namespace halvek::publish {
namespace {

// The same text answers a request for help and every wrong call. Its exit statuses are a promise
// to scripts, so they have to change together with the return paths of keygenMain.
constexpr std::string_view keygenUsage =
    "usage: halvek-publish keygen KEYFILE\n"
    "\n"
    "Makes a new Ed25519 key pair for signing releases. The private key goes into\n"
    "the new file KEYFILE (mode 0600; an existing file is never replaced) as its\n"
    "32-byte seed in 64 hexadecimal digits and a line break; keep it secret. The\n"
    "public key is printed as 64 hexadecimal digits: the build setting\n"
    "HALVEK_RELEASE_KEY of launchers that are to install these releases.\n"
    "Exit status: 0 written, 1 failed, 2 wrong arguments.\n"
    "Example: halvek-publish keygen ~/keys/release.key\n";

// Nothing ties this text to the option table in releaseMain: an option added, renamed or dropped
// there has to be edited here by hand. The options without brackets are the ones releaseMain tests
// for itself after parsing.
constexpr std::string_view releaseUsage =
    "usage: halvek-publish release --key KEYFILE --version N --entry PATH [--news TEXT] [--no-wait] [--quiet] CLIENT CHANNEL\n"
    "\n"
    "Publishes the client folder CLIENT as a release in the folder CHANNEL that the\n"
    "release channel serves: CHANNEL/<sha256>.zip, the archive of every file below\n"
    "CLIENT, then CHANNEL/release.json, the record of the release signed with the\n"
    "private key of KEYFILE (from \"keygen\").\n"
    "  --key KEYFILE   the private key\n"
    "  --version N     the release number: at least 1 and above the channel's current release\n"
    "  --entry PATH    the client executable, a \"/\"-separated path below CLIENT ending in .exe\n"
    "  --news TEXT     what the launcher's page shows beside the version (default: none)\n"
    "  --no-wait       fail at once when another publish holds CHANNEL/publish.lock\n"
    "  --quiet         no progress on standard error\n"
    "Nothing is written when the launcher would refuse the release. An archive of\n"
    "the same name already in CHANNEL is kept only when its content has its digest.\n"
    "Prints what a player who holds the previous release fetches: the new archive's\n"
    "chunk map and the chunks the previous archive in CHANNEL lacks.\n"
    "A run longer than two seconds shows its progress on standard error.\n"
    "Exit status: 0 published, 1 refused or failed, 2 wrong arguments.\n"
    "Example: halvek-publish release --key release.key --version 12 --entry Main.exe ./client /srv/channel\n";

}  // namespace

// Only the value that writeNewKey returns goes to standard output, and only on success, so a
// script can capture that line as the public key.
int keygenMain(const Arguments& arguments) {
  CommandLine line = readCommandLine(arguments, {});
  if (auto status = helpOrUsageError(line, keygenUsage)) return *status;
  // This has to come before positional[0] is read, because the count test is what guarantees that
  // the element exists.
  if (auto wrong = wrongCount(line.positional, {"KEYFILE"})) return usageError(*wrong, keygenUsage);
  auto publicKey = writeNewKey(line.positional[0]);
  if (!publicKey) return failure(publicKey.error().message);
  platform::writeStandardOutput(*publicKey + "\n");
  return 0;
}

// Turns the arguments into ReleaseOptions, leaves the whole publish to publishRelease and then
// words its summary. Everything after that call is reporting and cannot change the outcome.
int releaseMain(const Arguments& arguments) {
  ReleaseOptions options;
  // Kept optional, apart from options.version, so that a missing --version can be told from a
  // given number. "--version 0" therefore gets past the presence test below, as the range is not
  // tested in this function.
  std::optional<std::int64_t> version;
  bool quiet = false;
  bool noWait = false;
  // The table ties each option to a local or a field of options, which keep their defaults until
  // this call has run. Whatever depends on quiet, noWait or version has to come after it.
  CommandLine line = readCommandLine(arguments, {{.name = "--quiet", .flag = &quiet},
                                                 {.name = "--no-wait", .flag = &noWait},
                                                 {.name = "--key", .value = intoText(options.keyFile)},
                                                 {.name = "--version", .value = intoInteger("--version", version)},
                                                 {.name = "--entry", .value = intoText(options.entry)},
                                                 {.name = "--news", .value = intoText(options.news)}});
  if (auto status = helpOrUsageError(line, releaseUsage)) return *status;
  const std::vector<std::string>& positional = line.positional;
  // An empty string stands for "not given" here and for the entry below, so no separate flag is
  // needed. The news text has no such test because a release may go without it.
  if (options.keyFile.empty()) return usageError("--key is needed", releaseUsage);
  if (!version) return usageError("--version is needed", releaseUsage);
  options.version = *version;
  options.now = unixSeconds();
  if (options.entry.empty()) return usageError("--entry is needed", releaseUsage);
  // CLIENT is the first argument and CHANNEL the second. Both are indexed just below, which is
  // valid only once the count has been found right.
  if (auto wrong = wrongCount(positional, {"CLIENT", "CHANNEL"})) return usageError(*wrong, releaseUsage);
  options.clientFolder = positional[0];
  options.channel = positional[1];
  options.progress = ProgressOutput::standardError(quiet);
  options.lock = lockWaitOnStandardError(noWait);

  auto summary = publishRelease(options);
  if (!summary) return failure(summary.error().message);
  // Notes go to standard error so that standard output carries just the report. They do not affect
  // the exit status: a publish with notes still returns 0.
  for (const auto& note : summary->notes) platform::writeStandardError("halvek-publish: " + printable(note) + "\n");
  const std::string bytes = std::to_string(summary->archiveBytes) + " bytes ";
  // The plain wording is the default and the two special cases replace it; repaired is tested
  // last, so it would win if both flags were set. For 500 bytes the texts begin "500 bytes
  // written", "0 bytes written, 500 bytes reused" and "500 bytes written (repaired".
  std::string archive = bytes + "written, 0 bytes reused";
  if (summary->archiveReused) archive = "0 bytes written, " + bytes + "reused (the same archive was there)";
  if (summary->archiveRepaired) {
    archive = bytes + "written (repaired: the file there had other content), 0 bytes reused";
  }
  platform::writeStandardOutput("published release " + std::to_string(options.version) + ": " +
                                std::to_string(summary->files) + " files in " + options.channel + "/" +
                                summary->archiveName + " (" + archive + "), record " + options.channel +
                                "/release.json, verified by the public key " + summary->publicKey + "\n");
  // An empty playerFetch is reported as the channel's first release, where the download is the
  // whole archive. Otherwise the line sets the bytes to fetch against the full archive size.
  if (const auto& fetch = summary->playerFetch) {
    platform::writeStandardOutput("a player with release " + std::to_string(fetch->previousVersion) + " fetches " +
                                  std::to_string(fetch->bytes) + " bytes (" + megabytes(fetch->bytes) + ") of " +
                                  std::to_string(summary->archiveBytes) + ", " + fetch->how + "\n");
  } else {
    platform::writeStandardOutput("the channel's first release: a player fetches the whole archive, " +
                                  std::to_string(summary->archiveBytes) + " bytes (" +
                                  megabytes(summary->archiveBytes) + ")\n");
  }
  return 0;
}

}  // namespace halvek::publish
