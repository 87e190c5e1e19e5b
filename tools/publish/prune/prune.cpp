#include "prune.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "base/hex.h"
#include "base/names.h"
#include "common/manifest_reading.h"
#include "common/mirror_names.h"
#include "common/stale_temporaries.h"
#include "platform/files.h"

namespace halvek::publish {
namespace {

constexpr std::int64_t secondsADay = 86'400;
constexpr std::int64_t nanosecondsASecond = 1'000'000'000;

struct Copy {
  std::string name;
  ReplacedManifest when;
};

// The dated copies of this manifest, the latest first.
Result<std::vector<Copy>> replacedCopies(const std::string& folder, const std::string& manifestName) {
  std::vector<Copy> copies;
  auto info = platform::fileInfo(folder);
  if (!info) return fail(info.error());
  if (info->type == platform::FileType::missing) return copies;
  auto names = platform::listFolder(folder);
  if (!names) return fail(names.error());
  for (auto& name : *names) {
    if (auto when = parseReplacedManifestName(name, manifestName)) copies.push_back({std::move(name), *when});
  }
  std::ranges::sort(copies, [](const Copy& a, const Copy& b) {
    return a.when.replacedAt != b.when.replacedAt ? a.when.replacedAt > b.when.replacedAt : a.name > b.name;
  });
  return copies;
}

void addListed(const sync::Manifest& manifest, std::set<std::string>& listed) {
  for (const auto& file : manifest.Files) listed.insert(file.Hash.text());
}

}  // namespace

Result<PruneSummary> prune(const PruneOptions& options) {
  PruneSummary summary;
  const std::string base = options.mirror + "/" + std::string(clientFolderOnMirror);
  const std::string currentPath = base + "/" + options.manifestName;
  if (auto layout = requireMirrorRoot(options.mirror); !layout) return fail(layout.error());
  PublishLock lock(base, options.lock);
  if (!options.dryRun) {
    if (auto held = lock.holdIfThere(); !held) return fail(held.error());
  }
  auto current = readManifest(currentPath);
  // Without it, every object would look unneeded.
  if (!current) return fail(currentPath + ": " + current.error().message + "; nothing removed");
  std::set<std::string> listed;
  addListed(*current, listed);
  summary.manifestsRead = 1;

  const std::int64_t grace = options.olderThanDays * secondsADay;
  const std::string copyFolder = base + "/" + std::string(replacedFolderName);
  auto copies = replacedCopies(copyFolder, options.manifestName);
  if (!copies) return fail(copies.error());
  std::vector<const Copy*> expired;
  for (std::size_t i = 0; i < copies->size(); ++i) {
    const Copy& copy = (*copies)[i];
    if (i >= options.keepManifests && options.now - copy.when.replacedAt >= grace) {
      expired.push_back(&copy);
      continue;
    }
    auto manifest = readManifest(copyFolder + "/" + copy.name);
    if (!manifest) {
      // Players may still be syncing what it listed before it was damaged:
      // judging it as listing nothing would remove their objects.
      return fail(copyFolder + "/" + copy.name + ": " + manifest.error().message +
                  "; nothing removed (restore or remove that copy, then prune again)");
    }
    addListed(*manifest, listed);
    ++summary.manifestsRead;
  }

  const std::string objectFolder = base + "/" + std::string(base::objectFolderName);
  auto names = platform::listFolder(objectFolder);
  if (!names) return fail(names.error());
  const std::int64_t cutoff = (options.now - grace) * nanosecondsASecond;
  auto remove = [&](const std::string& name) -> Result<void> {
    summary.removed.push_back(std::string(base::objectFolderName) + "/" + name);
    if (options.dryRun) return {};
    auto removed = platform::removeFile(objectFolder + "/" + name);
    if (!removed) return fail(removed.error());
    return {};
  };
  // Each object with the chunk map beside it, if any: they go together, by
  // the object's age (a map left without its object, by its own).
  struct Stored {
    std::optional<platform::FileInfo> object, map;
  };
  std::map<std::string, Stored> stored;
  for (const auto& name : *names) {
    const bool map = name.ends_with(chunkMapSuffix);
    const std::string digest = map ? name.substr(0, name.size() - chunkMapSuffix.size()) : name;
    if (!base::hexDigest(digest)) continue;  // a temporary file or something else: not ours to judge
    auto info = platform::linkInfo(objectFolder + "/" + name);
    if (!info) return fail(info.error());
    if (info->type != platform::FileType::regular) continue;
    (map ? stored[digest].map : stored[digest].object) = *info;
  }
  for (const auto& [digest, parts] : stored) {
    const platform::FileInfo& judged = parts.object ? *parts.object : *parts.map;
    if (listed.contains(digest) || judged.modifiedNanoseconds > cutoff) {
      if (parts.object) ++summary.keptObjects;
      continue;
    }
    if (parts.object) {
      if (auto removed = remove(digest); !removed) return fail(removed.error());
      ++summary.removedObjects;
      summary.removedBytes += static_cast<std::uint64_t>(parts.object->size);
    }
    if (parts.map) {
      if (auto removed = remove(digest + std::string(chunkMapSuffix)); !removed) return fail(removed.error());
    }
  }
  // Temporaries of interrupted runs: under the lock no run is writing them.
  const std::vector<std::string> temporaryFolders{base, objectFolder, copyFolder};
  auto temporaries = staleTemporaries(temporaryFolders);
  if (!temporaries) return fail(temporaries.error());
  for (const auto& temporary : *temporaries) {
    summary.removed.push_back(temporary.path.substr(base.size() + 1));
    ++summary.removedTemporaries;
  }
  if (!options.dryRun) {
    auto cleaned = removeStaleTemporaries(temporaryFolders);
    if (!cleaned) return fail(cleaned.error());
    summary.notes.insert(summary.notes.end(), cleaned->begin(), cleaned->end());
  }
  // The copies last: while an object they list is still there, a run that
  // stops half way can be run again to the same end.
  for (const Copy* copy : expired) {
    summary.removed.push_back(std::string(replacedFolderName) + "/" + copy->name);
    ++summary.removedCopies;
    if (options.dryRun) continue;
    if (auto removed = platform::removeFile(copyFolder + "/" + copy->name); !removed) return fail(removed.error());
  }
  return summary;
}

}  // namespace halvek::publish
