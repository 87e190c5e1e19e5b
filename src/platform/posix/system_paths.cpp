/*
 * Finds the running executable through /proc and the user's cache folder through the environment,
 * and gives fixed answers for the launcher's name and published builds.
 */
#include "platform/system_paths.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cerrno>

#include "platform/environment.h"

namespace halvek::platform {

Result<std::string> executablePath() {
  // Given a null buffer, realpath allocates the result, which must be freed after copying.
  char* resolved = ::realpath("/proc/self/exe", nullptr);
  if (resolved == nullptr) return fail(std::string("/proc/self/exe: ") + std::strerror(errno));
  std::string path(resolved);
  std::free(resolved);
  return path;
}

Result<std::string> userCacheFolder() {
  // A relative value is invalid by the XDG rules and is ignored, as they say.
  if (auto cache = environmentVariable("XDG_CACHE_HOME"); cache && cache->starts_with("/")) return *cache;
  if (auto home = environmentVariable("HOME"); home && !home->empty()) return *home + "/.cache";
  return fail("не заданы ни $XDG_CACHE_HOME, ни $HOME");
}

bool launcherBuildsPublished() { return false; }

std::string_view installedLauncherName() { return "halvek"; }

}  // namespace halvek::platform
