// The Windows build publishes clients and launchers; releases are made with
// the native build, which has the archive writer.
#include <string>

#include "common/verbs.h"

namespace halvek::publish {
namespace {

int notInThisBuild(const std::string& verb) {
  return usageError("the verb \"" + verb + "\" is not in this build: use the native halvek-publish", "");
}

}  // namespace

int keygenMain(const Arguments&) { return notInThisBuild("keygen"); }
int releaseMain(const Arguments&) { return notInThisBuild("release"); }

}  // namespace halvek::publish
