// What publishing a new manifest costs the players: what a launcher whose
// client matches the old manifest downloads for the new one, and what the new
// one no longer lists (the sync never deletes, so that stays on their disks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/digest.h"
#include "sync/manifest.h"

namespace halvek::publish {

struct DiffEntry {
  std::string path;
  std::int64_t size = 0;
  base::Digest digest;
  // Of a changed entry: what the player's disk holds at the path, which its
  // chunks may come from.
  base::Digest oldDigest;
  std::int64_t oldSize = 0;
};

// A "keep" or "x" flag that an entry listed in both manifests gains or loses.
struct FlagChange {
  std::string path;
  std::string_view flag;  // "keep" or "x"
  bool set = false;       // gained; false: lost
};

struct ManifestDiff {
  std::vector<DiffEntry> added;      // downloaded: nothing at the path before
  std::vector<DiffEntry> changed;    // downloaded: the old file differs in size or digest
  std::vector<DiffEntry> kept;       // "keep" entries that find something at their path: never fetched
  std::size_t unchanged = 0;         // same size and digest: the check pass leaves them
  std::vector<DiffEntry> unlisted;   // in the old manifest only: left on disk
  std::vector<FlagChange> flagChanges;  // in next's order
};

// By the sync's own rule per entry of next, in its order. Paths meet as the
// Windows file system meets them, without regard to letter case; where old
// lists a path twice, its last entry is taken for what the disk holds.
ManifestDiff diffManifests(const sync::Manifest& old, const sync::Manifest& next);

std::uint64_t totalSize(const std::vector<DiffEntry>& entries);

}  // namespace halvek::publish
