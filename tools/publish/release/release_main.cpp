// The verbs of signed releases, in the native build (the archive writer is libzip).
#include <string_view>

#include "platform/console.h"
#include "release.h"
#include "verbs.h"

namespace halvek::publish {
namespace {

constexpr std::string_view keygenUsage =
    "usage: halvek-publish keygen KEYFILE\n"
    "\n"
    "Makes a new Ed25519 key pair for signing releases. The private key goes into\n"
    "the new file KEYFILE (mode 0600; an existing file is never replaced) as its\n"
    "32-byte seed in 64 hexadecimal digits and a line break; keep it secret. The\n"
    "public key is printed as 64 hexadecimal digits: the build setting\n"
    "HALVEK_RELEASE_KEY of launchers that are to install these releases.\n"
    "Exit status: 0 written, 1 failed, 2 wrong arguments.\n";

constexpr std::string_view releaseUsage =
    "usage: halvek-publish release --key KEYFILE --version N --entry PATH [--news TEXT] CLIENT CHANNEL\n"
    "\n"
    "Publishes the client folder CLIENT as a release in the folder CHANNEL that the\n"
    "release channel serves: CHANNEL/<sha256>.zip, the archive of every file below\n"
    "CLIENT, then CHANNEL/release.json, the record of the release signed with the\n"
    "private key of KEYFILE (from \"keygen\").\n"
    "  --key KEYFILE   the private key\n"
    "  --version N     the release number: at least 1 and above the channel's current release\n"
    "  --entry PATH    the client executable, a \"/\"-separated path below CLIENT ending in .exe\n"
    "  --news TEXT     what the launcher's page shows beside the version (default: none)\n"
    "Nothing is written when the launcher would refuse the release.\n"
    "Exit status: 0 published, 1 refused or failed, 2 wrong arguments.\n";

}  // namespace

int keygenMain(const Arguments& arguments) {
  if (arguments.size() == 1 && isHelp(arguments[0])) {
    platform::writeStandardOutput(std::string(keygenUsage));
    return 0;
  }
  if (arguments.size() != 1 || arguments[0].starts_with("--")) return usageError("KEYFILE is needed", keygenUsage);
  auto publicKey = writeNewKey(arguments[0]);
  if (!publicKey) return failure(publicKey.error().message);
  platform::writeStandardOutput(*publicKey + "\n");
  return 0;
}

int releaseMain(const Arguments& arguments) {
  ReleaseOptions options;
  bool versionGiven = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      platform::writeStandardOutput(std::string(releaseUsage));
      return 0;
    }
    const bool takesValue = argument == "--key" || argument == "--version" || argument == "--entry" ||
                            argument == "--news";
    if (!takesValue) {
      if (argument.starts_with("--")) return usageError("unknown option " + argument, releaseUsage);
      positional.push_back(argument);
      continue;
    }
    if (i + 1 == arguments.size()) return usageError(argument + " needs a value", releaseUsage);
    const std::string& value = arguments[++i];
    if (argument == "--key") {
      options.keyFile = value;
    } else if (argument == "--version") {
      auto version = integer(value);
      if (!version) return usageError("--version \"" + value + "\" is not a decimal integer", releaseUsage);
      options.version = *version;
      versionGiven = true;
    } else if (argument == "--entry") {
      options.entry = value;
    } else {
      options.news = value;
    }
  }
  if (options.keyFile.empty()) return usageError("--key is needed", releaseUsage);
  if (!versionGiven) return usageError("--version is needed", releaseUsage);
  if (options.entry.empty()) return usageError("--entry is needed", releaseUsage);
  if (positional.size() != 2) return usageError("CLIENT and CHANNEL are needed", releaseUsage);
  options.clientFolder = positional[0];
  options.channel = positional[1];

  auto summary = publishRelease(options);
  if (!summary) return failure(summary.error().message);
  platform::writeStandardOutput("published release " + std::to_string(options.version) + ": " +
                                std::to_string(summary->files) + " files in " + options.channel + "/" +
                                summary->archiveName + ", record " + options.channel +
                                "/release.json, verified by the public key " + summary->publicKey + "\n");
  return 0;
}

}  // namespace halvek::publish
