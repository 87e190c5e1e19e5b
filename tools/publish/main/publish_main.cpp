/*
 * Picks the verb's function from a table by the first argument and returns its exit status as the
 * program's. A first argument that is no verb's name sends the whole line to the client verb.
 */
#include "publish_main.h"

#include <array>
#include <string_view>

#include "platform/console.h"
#include "common/verbs.h"

namespace halvek::publish {
namespace {

constexpr std::string_view usage =
    "usage: halvek-publish VERB [options] ARGUMENTS\n"
    "  client    a client folder to a mirror: manifest and content-addressed objects\n"
    "  launcher  a launcher build to the update feed beside a mirror's client folder\n"
    "  keygen    a new key pair for signing releases\n"
    "  release   a client folder as a signed release on a release channel\n"
    "  check     a published mirror (and release channel) read as the launcher reads it\n"
    "  diff      what players download when one manifest (or client folder) replaces another\n"
    "  prune     objects no recent manifest lists, removed from a mirror after a grace period\n"
    "  rollback  the content of a replaced manifest live again, as a new version\n"
    "  push      a published tree to a real mirror by rsync, content before records\n"
    "\"halvek-publish VERB --help\" describes a verb. Arguments that do not begin\n"
    "with a verb's name are those of \"client\".\n"
    "Exit status: 0 done, 1 refused or failed, 2 wrong arguments.\n"
    "Example: halvek-publish client --dry-run ./client /srv/mirror/client\n";

// Each run function gets the arguments after the verb, without the program name.
struct Verb {
  std::string_view name;
  int (*run)(const Arguments&);
};
// The size is written by hand: a tenth verb does not compile until it is raised, and a size above
// the number of entries would leave one with an empty name and a null function. The usage text is
// a separate list to extend as well.
constexpr std::array<Verb, 9> verbs{{
    {"client", clientMain},
    {"launcher", launcherMain},
    {"keygen", keygenMain},
    {"release", releaseMain},
    {"check", checkMain},
    {"diff", diffMain},
    {"prune", pruneMain},
    {"rollback", rollbackMain},
    {"push", pushMain},
}};

}  // namespace

int publishMain(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return usageError("a verb is needed", usage);
  const std::string& first = arguments[1];
  // Looks at the first argument alone; in "diff --help" the verb receives "--help" itself.
  if (isHelp(first)) {
    platform::writeStandardOutput(std::string(usage));
    return 0;
  }
  for (const Verb& verb : verbs) {
    // The match is exact. "halvek-publish diff a b" calls diffMain with "a" and "b", and a client
    // folder called "diff" has to be given as "./diff".
    if (first == verb.name) return verb.run(Arguments(arguments.begin() + 2, arguments.end()));
  }
  // The form from before the verbs: the arguments of "client".
  return clientMain(Arguments(arguments.begin() + 1, arguments.end()));
}

}  // namespace halvek::publish
