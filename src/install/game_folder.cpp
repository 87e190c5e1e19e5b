#include "install/game_folder.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "base/paths.h"
#include "platform/files.h"
#include "platform/system_paths.h"

namespace halvek::install {
namespace {

constexpr unsigned cacheFolderMode = 0700;

// Whether a file can be made in the folder: a probe that exists only for the moment.
bool writable(const std::string& folder) {
  auto probe = platform::TemporaryFile::create(folder, ".halvek-write-");
  return probe.has_value();  // closed and removed as it goes
}

// An older client that had to live in the cache folder moves beside the
// executable, by renames only, when the executable's folder has none yet.
void moveClientFromCache(const std::string& cache, const std::string& executableFolder) {
  if (base::samePath(cache, executableFolder)) return;
  auto here = platform::linkInfo(base::joinPath(executableFolder, base::clientFolderName));
  if (!here || here->type != platform::FileType::missing) return;
  auto cachedClient = base::joinPath(cache, base::clientFolderName);
  auto cachedExecutable = platform::linkInfo(base::joinPath(cachedClient, base::clientExecutableName));
  if (!cachedExecutable || cachedExecutable->type == platform::FileType::missing) return;
  if (!platform::renameReplacing(cachedClient, base::joinPath(executableFolder, base::clientFolderName))) return;
  for (std::string_view state : {base::indexFileName, base::approvalFileName}) {
    (void)platform::renameReplacing(base::joinPath(cache, state), base::joinPath(executableFolder, state));
  }
}

}  // namespace

Result<std::string> selfPath() { return platform::executablePath(); }

Result<std::string> gameRoot() { return gameRootFor(selfPath(), platform::userCacheFolder()); }

Result<std::string> gameRootFor(const Result<std::string>& self, const Result<std::string>& userCache) {
  std::optional<std::string> cache;
  Error cacheError;
  if (userCache) {
    cache = base::joinPath(*userCache, base::cacheFolderName);
  } else {
    cacheError = userCache.error();
  }

  std::optional<std::string> executableFolder;
  if (self) {
    std::string folder = base::folderOf(*self);
    if (writable(folder)) executableFolder = folder;
  }

  if (!executableFolder) {
    if (!cache) return fail(cacheError);
    if (auto made = platform::createFolders(*cache, cacheFolderMode); !made) return fail(made.error());
    return *cache;
  }
  if (cache) moveClientFromCache(*cache, *executableFolder);
  return *executableFolder;
}

void removeLater(const std::string& path, const RemovalRetries& retries) {
  for (int attempt = 0; attempt < retries.attempts; ++attempt) {
    auto removed = platform::removeFile(path);
    if (removed) return;  // removed, or nothing there
    std::this_thread::sleep_for(retries.pause);
  }
}

}  // namespace halvek::install
