// A client folder read and hashed into the manifest that publishing it gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "client_files.h"
#include "progress.h"
#include "sync/manifest.h"

namespace halvek::publish {

struct ManifestFlags {
  std::vector<std::string> keepPatterns;  // matched against the relative path
  std::vector<std::string> execPatterns;
  std::vector<std::string> noKeepPaths;   // whole paths whose live "keep" is not carried over
};

struct HashedClient {
  std::vector<ClientFile> files;  // with their digests
  sync::Manifest manifest;        // the same, as the launcher reads it
};

// Every file of the folder (refused as clientFiles refuses), each no larger
// than the launcher takes, with its SHA-256; progress is shown as "hashing".
Result<HashedClient> hashClient(const std::string& folder, const ManifestFlags& flags, std::int64_t version,
                                Progress& progress);

// A "keep" flag is the player's own file's protection, and a publish that
// forgot its --keep must not drop it: each entry the live manifest marks
// "keep" stays marked in next unless its path is one of flags.noKeepPaths.
// The notes name each flag carried over; a no-keep path that next does not
// list is refused as the slip it is.
Result<std::vector<std::string>> carryKeepFlags(const sync::Manifest& live, sync::Manifest& next,
                                                const ManifestFlags& flags);

// The manifest's JSON as the launcher reads it.
std::string manifestText(const sync::Manifest& manifest);

}  // namespace halvek::publish
