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
};

struct HashedClient {
  std::vector<ClientFile> files;  // with their digests
  sync::Manifest manifest;        // the same, as the launcher reads it
};

// Every file of the folder (refused as clientFiles refuses), each no larger
// than the launcher takes, with its SHA-256; progress is shown as "hashing".
Result<HashedClient> hashClient(const std::string& folder, const ManifestFlags& flags, std::int64_t version,
                                Progress& progress);

// The manifest's JSON as the launcher reads it.
std::string manifestText(const sync::Manifest& manifest);

}  // namespace halvek::publish
