/*
 * Adds up the bytes a player fetches when unchanged chunks of old files are used again. Each
 * changed file needs a chunk map from both sides, which mapOf() gets from a mirror's objects or
 * from a client folder, as the ReuseSide says.
 */
#include "chunk_reuse.h"

#include <optional>

#include "base/names.h"
#include "base/paths.h"
#include "common/chunk_maps.h"

namespace halvek::publish {
namespace {

// The map beside the object, else the map of the bytes themselves; nothing when
// neither is there to read.
std::optional<base::TwoLevelMap> mapOf(const ReuseSide& side, const std::string& path, std::int64_t size,
                                       const base::Digest& digest) {
  const auto bytes = static_cast<std::uint64_t>(size);
  // An empty objects path is what marks a client folder; folderSide() and publishedSide() each
  // fill just one of the two.
  if (side.objects.empty()) {
    auto made = chunkMapOfFile(side.clientFolder + "/" + path, bytes, digest.text());
    return made ? std::optional(std::move(*made)) : std::nullopt;
  }
  return mapOfPublished(side.objects, digest.text(), bytes, digest.text());
}

}  // namespace

ReuseSide publishedSide(const std::string& manifestPath) {
  const std::string parent = base::folderOf(manifestPath);
  // A bare manifest name has no parent, so its objects are sought in "./o".
  return {.objects = base::joinPath(parent.empty() ? "." : parent, base::objectFolderName), .clientFolder = {}};
}

ReuseSide folderSide(const std::string& clientFolder) { return {.objects = {}, .clientFolder = clientFolder}; }

std::uint64_t fetchedWithChunkReuse(const ManifestDiff& diff, const ReuseSide& old, const ReuseSide& next) {
  std::uint64_t fetched = totalSize(diff.added);
  for (const auto& entry : diff.changed) {
    std::optional<base::TwoLevelMap> before, after;
    // The new size decides; a file too small for a map counts whole.
    if (hasChunkMap(static_cast<std::uint64_t>(entry.size))) {
      before = mapOf(old, entry.path, entry.oldSize, entry.oldDigest);
      // Without the old map the new one is of no use, so the work of getting it is spared.
      if (before) after = mapOf(next, entry.path, entry.size, entry.digest);
    }
    fetched += before && after ? bytesToFetch(*before, *after) : static_cast<std::uint64_t>(entry.size);
  }
  return fetched;
}

}  // namespace halvek::publish
