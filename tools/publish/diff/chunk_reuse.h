// What a player really fetches with chunk reuse, by the launcher's own plan:
// the count that "diff" and "client --dry-run" both print.
#pragma once

#include <cstdint>
#include <string>

#include "manifest_diff.h"

namespace halvek::publish {

// Where a side's file bytes can be read: a mirror's objects, or a client folder.
struct ReuseSide {
  std::string objects;       // the "o" folder beside a manifest; empty for a client folder
  std::string clientFolder;  // the folder whose files the manifest lists
};

// The objects beside the manifest at manifestPath.
ReuseSide publishedSide(const std::string& manifestPath);
// The files of a client folder about to be published.
ReuseSide folderSide(const std::string& clientFolder);

// The whole of every new file and of every changed one whose maps cannot be
// had (the map beside the object, else made from the bytes), the maps and
// what the plan fetches of the rest.
std::uint64_t fetchedWithChunkReuse(const ManifestDiff& diff, const ReuseSide& old, const ReuseSide& next);

}  // namespace halvek::publish
