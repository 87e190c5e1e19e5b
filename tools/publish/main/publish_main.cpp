#include "publish_main.h"

#include <array>
#include <chrono>
#include <string_view>

#include "base/path_rule.h"
#include "launcher.h"
#include "platform/console.h"
#include "platform/device_name.h"
#include "publish.h"
#include "verbs.h"

namespace halvek::publish {
namespace {

constexpr std::string_view usage =
    "usage: halvek-publish VERB [options] ARGUMENTS\n"
    "  client    a client folder to a mirror: manifest and content-addressed objects\n"
    "  launcher  a launcher build to the update feed beside a mirror's client folder\n"
    "  keygen    a new key pair for signing releases\n"
    "  release   a client folder as a signed release on a release channel\n"
    "  check     a published mirror (and release channel) read as the launcher reads it\n"
    "  diff      what players download when one manifest replaces another\n"
    "\"halvek-publish VERB --help\" describes a verb. Arguments that do not begin\n"
    "with a verb's name are those of \"client\".\n"
    "Exit status: 0 done, 1 refused or failed, 2 wrong arguments.\n";

constexpr std::string_view clientUsageText =
    "usage: halvek-publish client [--manifest-name NAME] [--version N] [--keep GLOB]... [--exec GLOB]...\n"
    "                             CLIENT_DIR OUT_DIR\n"
    "\n"
    "Writes the manifest of every regular file below CLIENT_DIR to OUT_DIR/NAME and\n"
    "each distinct content once to OUT_DIR/o/<sha256>.\n"
    "  --manifest-name NAME  file name of the manifest (default: the build's, \"%s\")\n"
    "  --version N           the manifest's version (default: the current Unix time)\n"
    "  --keep GLOB           mark matching paths \"keep\": never replaced once present\n"
    "  --exec GLOB           mark matching paths \"x\": made executable when downloaded\n"
    "A GLOB is matched against the whole \"/\"-separated path below CLIENT_DIR:\n"
    "\"*\" matches any run of characters, \"/\" included; \"?\" one character.\n"
    "Exit status: 0 published, 1 refused or failed, 2 wrong arguments.\n";

constexpr std::string_view launcherUsage =
    "usage: halvek-publish launcher --version N EXE ROOT\n"
    "\n"
    "Publishes the Windows launcher EXE for the mirror folder ROOT (the folder that\n"
    "holds \"client/\"): ROOT/updates/Halvek.exe, then ROOT/updates/ready.json with\n"
    "the version N (at least 1) and the executable's SHA-256. Launchers of a lower\n"
    "version update to it.\n"
    "Exit status: 0 published, 1 refused or failed, 2 wrong arguments.\n";

// The launcher's manifest name as this build was configured, passed in by the build.
constexpr const char* defaultManifestName = HALVEK_MANIFEST_NAME;

struct Verb {
  std::string_view name;
  int (*run)(const Arguments&);
};
constexpr std::array<Verb, 6> verbs{{
    {"client", clientMain},
    {"launcher", launcherMain},
    {"keygen", keygenMain},
    {"release", releaseMain},
    {"check", checkMain},
    {"diff", diffMain},
}};

std::string clientUsage() {
  std::string text(clientUsageText);
  text.replace(text.find("%s"), 2, defaultManifestName);
  return text;
}

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int clientMain(const Arguments& arguments) {
  PublishOptions options{.manifestName = defaultManifestName, .version = unixSeconds()};
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      platform::writeStandardOutput(clientUsage());
      return 0;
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
      options.keepPatterns.push_back(value);
    } else {
      options.execPatterns.push_back(value);
    }
  }
  if (folders.size() != 2) return usageError("CLIENT_DIR and OUT_DIR are needed", clientUsage());
  options.clientFolder = folders[0];
  options.outFolder = folders[1];

  auto summary = publish(options);
  if (!summary) return failure(summary.error().message);
  platform::writeStandardOutput("published " + std::to_string(summary->files) + " files, " +
                                std::to_string(summary->objects) + " objects (" +
                                std::to_string(summary->newObjects) + " new), manifest " + options.outFolder +
                                "/" + options.manifestName + "\n");
  return 0;
}

int launcherMain(const Arguments& arguments) {
  LauncherOptions options;
  bool versionGiven = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      platform::writeStandardOutput(std::string(launcherUsage));
      return 0;
    }
    if (argument == "--version") {
      if (i + 1 == arguments.size()) return usageError("--version needs a value", launcherUsage);
      auto version = integer(arguments[++i]);
      if (!version) return usageError("--version \"" + arguments[i] + "\" is not a decimal integer", launcherUsage);
      options.version = *version;
      versionGiven = true;
    } else if (argument.starts_with("--")) {
      return usageError("unknown option " + argument, launcherUsage);
    } else {
      positional.push_back(argument);
    }
  }
  if (!versionGiven) return usageError("--version is needed", launcherUsage);
  if (positional.size() != 2) return usageError("EXE and ROOT are needed", launcherUsage);
  options.executable = positional[0];
  options.root = positional[1];

  auto summary = publishLauncher(options);
  if (!summary) return failure(summary.error().message);
  platform::writeStandardOutput("published launcher version " + std::to_string(options.version) + " (" +
                                std::to_string(summary->size) + " bytes, sha256 " + summary->digest + ") in " +
                                options.root + "/updates\n");
  return 0;
}

int publishMain(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return usageError("a verb is needed", usage);
  const std::string& first = arguments[1];
  if (isHelp(first)) {
    platform::writeStandardOutput(std::string(usage));
    return 0;
  }
  for (const Verb& verb : verbs) {
    if (first == verb.name) return verb.run(Arguments(arguments.begin() + 2, arguments.end()));
  }
  // The form from before the verbs: the arguments of "client".
  return clientMain(Arguments(arguments.begin() + 1, arguments.end()));
}

}  // namespace halvek::publish
