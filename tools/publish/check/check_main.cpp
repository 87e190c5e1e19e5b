// The verb "check": reading what is published, before the players do.
#include <string>
#include <string_view>
#include <vector>

#include "base/path_rule.h"
#include "mirror_check.h"
#include "platform/console.h"
#include "platform/device_name.h"
#include "release/release_record.h"
#include "release/signature.h"
#include "common/default_manifest.h"
#include "common/json_output.h"
#include "common/signing.h"
#include "common/verbs.h"
#include "platform/files.h"

namespace halvek::publish {
namespace {

// The text holds one %s, the place of the default manifest name, so it is shown through checkUsage
// and not directly. Options and exit statuses described here are those of checkMain: a change to
// its option table or to what it returns has to be made in this text too.
constexpr std::string_view checkUsageText =
    "usage: halvek-publish check [--manifest-name NAME] [--json] [--quiet] [--channel DIR (--release-key HEX | --key KEYFILE)] [MIRROR]\n"
    "\n"
    "Reads the mirror folder MIRROR (the folder that holds \"client/\" and, when a\n"
    "launcher is published, \"updates/\") as the launcher reads it: the manifest\n"
    "client/NAME decodes under the launcher's rules, no two paths differ only in\n"
    "letter case, every object client/o/<sha256> is there with the listed size and\n"
    "digest, and updates/ready.json, if present, names updates/Halvek.exe by its\n"
    "digest. With --channel, the release channel folder DIR as well: release.json\n"
    "verifies with the public key HEX and its archive is there with its digest;\n"
    "without MIRROR, the channel alone (an operator who ships releases only).\n"
    "  --manifest-name NAME  file name of the manifest (default: the build's, \"%s\")\n"
    "  --json                one JSON document on standard output instead of the text\n"
    "  --key KEYFILE         with --channel: the key file of \"keygen\" (the one \"release\"\n"
    "                        signs with); its public half is the key, in place of HEX\n"
    "  --quiet               no progress on standard error\n"
    "Prints what it read, every fault, and as notes what is no fault (objects the\n"
    "manifest no longer lists); a run longer than two seconds shows its progress on\n"
    "standard error.\n"
    "Exit status: 0 no fault, 1 a fault found, 2 wrong arguments.\n"
    "Example: halvek-publish check --channel /srv/channel --release-key 3b6a...c1 /srv/mirror\n";

std::string checkUsage() { return withDefaultManifestName(checkUsageText); }

// Which of the launcher's rules a refused key breaks.
std::string keyFaultText(release::KeyFault fault) {
  // The switch has no default, so a compiler that warns about unhandled enumerators points here
  // when KeyFault gains a value; the return below it answers a value that matches no case. The
  // texts are fragments: checkMain puts them after a colon and goes on with a semicolon, hence no
  // capital and no full stop.
  switch (fault) {
    case release::KeyFault::length: return "not 32 bytes";
    case release::KeyFault::yNotReduced: return "not a canonical encoding (its y is not below 2^255 - 19)";
    case release::KeyFault::negativeZero: return "not a canonical encoding (the sign bit is set on x = 0)";
    case release::KeyFault::notOnCurve: return "no point of the curve has its y";
    case release::KeyFault::smallOrder: return "a point of small order, which verifies forged signatures";
    case release::KeyFault::shortCoordinate:
      return "a coordinate below 2^192, which libgcrypt cannot compute with (the launcher would abort)";
  }
  return "refused";
}

}  // namespace

// Parses the options, refuses combinations that make no sense, then runs checkMirror and prints
// its report as text or JSON. The refusals come first, so a mistyped argument ends the run before
// the mirror or the channel is read. A fault found is an ordinary result, told by the report and
// the exit status.
int checkMain(const Arguments& arguments) {
  CheckOptions options{.manifestName = defaultManifestName};
  bool quiet = false;
  bool json = false;
  std::string keyFile;
  const std::string usage = checkUsage();
  // The table writes into the locals above, which therefore hold their defaults before it runs:
  // manifestName stays the build's name when its option is absent.
  CommandLine line = readCommandLine(arguments, {{.name = "--quiet", .flag = &quiet},
                                                 {.name = "--json", .flag = &json},
                                                 {.name = "--manifest-name", .value = intoText(options.manifestName)},
                                                 {.name = "--channel", .value = intoText(options.channel)},
                                                 {.name = "--release-key", .value = intoText(options.releaseKey)},
                                                 {.name = "--key", .value = intoText(keyFile)}});
  if (auto status = helpOrUsageError(line, usage)) return *status;
  const std::vector<std::string>& positional = line.positional;
  // A key file is turned into the same hex text that --release-key takes, so the checks below and
  // checkMirror know a single form of key. Giving both options is refused first, because the
  // assignment at the end of this block would replace the key given as hex.
  if (!keyFile.empty()) {
    if (!options.releaseKey.empty()) return usageError("--key and --release-key: one of them", usage);
    // The public half of the key file "keygen" wrote, which "release" signs with.
    auto text = platform::readEntireFile(keyFile);
    if (!text) return usageError("--key " + keyFile + ": " + text.error().message, usage);
    auto seed = parseKeyFile(*text);
    if (!seed) return usageError("--key " + keyFile + ": " + seed.error().message, usage);
    auto publicKey = publicKeyOf(*seed);
    if (!publicKey) return failure(publicKey.error().message);
    options.releaseKey = lowerHex(*publicKey);
  }
  // Taken after the key file has been converted, so it is true for either way of giving the key.
  const bool keyGiven = !options.releaseKey.empty();
  // A channel may be checked alone.
  const bool channelAlone = !options.channel.empty() && positional.empty();
  // With neither a mirror nor a channel, channelAlone is false and the empty list goes to
  // wrongCount, so a bare "check" asks for MIRROR instead of finding no fault in nothing.
  if (!channelAlone) {
    if (auto wrong = wrongCount(positional, {"MIRROR"})) return usageError(*wrong, usage);
  }
  // Joined to the client folder as one file name, as the client verb takes it.
  if (!base::valid(options.manifestName, platform::namesDevice) || options.manifestName.find('/') != std::string::npos) {
    return usageError("--manifest-name \"" + options.manifestName + "\" is not a plain file name", usage);
  }
  // True when exactly one of the two is given. A channel without a key compares false with true
  // and is refused; both given compares false with false, and neither given true with true, and
  // both of these pass.
  if (options.channel.empty() != !keyGiven) {
    return usageError("--channel and --release-key (or --key) go together", usage);
  }
  // The length is tested before the key's point is examined, so a mistyped key is answered with
  // the number of digits wanted and not with a remark about curves.
  if (keyGiven && release::releaseKeyBytes(options.releaseKey).size() != 32) {
    return usageError("--release-key is not 64 hexadecimal digits", usage);
  }
  if (keyGiven) {
    if (auto fault = release::ed25519KeyFault(release::releaseKeyBytes(options.releaseKey))) {
      // Before the channel is read: no record verifies with such a key.
      const std::string given = keyFile.empty() ? "--release-key" : "--key " + keyFile + ": its public half";
      return usageError(given + " is no Ed25519 public key the launcher can use: " + keyFaultText(*fault) +
                            "; give the public key printed by \"halvek-publish keygen\"",
                        usage);
    }
  }
  if (!channelAlone) options.mirror = positional[0];
  options.progress = ProgressOutput::standardError(quiet);

  auto report = checkMirror(options);
  // JSON takes the three lists as they stand, while the text form passes each line through
  // printable, since lines can hold paths read from a manifest. Both forms derive the exit status
  // from the same test, so --json does not change it.
  if (json) {
    base::OrderedValue document;
    document["verb"] = "check";
    document["ok"] = report.faults.empty();
    document["faults"] = report.faults;
    document["notes"] = report.notes;
    document["checked"] = report.checked;
    return printJson(document, report.faults.empty() ? 0 : failedStatus);
  }
  std::string out;
  // Faults come last, next to their count, where a long output ends on the screen.
  for (const auto& line : report.checked) out += printable(line) + "\n";
  for (const auto& line : report.notes) out += "note: " + printable(line) + "\n";
  for (const auto& line : report.faults) out += "FAULT " + printable(line) + "\n";
  const std::size_t faults = report.faults.size();
  out += faults == 0 ? std::string("no fault found\n")
                     : std::to_string(faults) + (faults == 1 ? " fault found\n" : " faults found\n");
  platform::writeStandardOutput(out);
  return report.faults.empty() ? 0 : failedStatus;
}

}  // namespace halvek::publish
