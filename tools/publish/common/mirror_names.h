// Where things lie in a mirror folder and beside it, as the verbs that write
// it, read it and tidy it agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/names.h"
#include "base/result.h"

namespace halvek::publish {

// Below the mirror root: what the mirror serves as each base "…/client/".
inline constexpr std::string_view clientFolderOnMirror = "client";
// Beside a mirror's "client/" folder: where the launchers' update feed lives.
using base::updatesFolderName;
// Below the client folder: the dated copies of replaced manifests, which
// "prune" reads to know what players still syncing an earlier one need.
// The launcher never asks for anything there.
inline constexpr std::string_view replacedFolderName = "replaced";
// Beside an object "o/<sha256>": its chunk map, which goes with it.
using base::chunkMapSuffix;

// The verbs take two kinds of folder; each refuses the other, naming the one
// it expected. A mirror root holds "client/" (with its "o/") or "updates/";
// a client folder holds "o/" or "replaced/" itself.
Result<void> requireClientFolder(const std::string& folder);
Result<void> requireMirrorRoot(const std::string& root);

// "20261219T120000Z.<version>.<manifest name>": replaced at that moment (UTC),
// so that the names sort by time.
std::string replacedManifestName(std::int64_t unixSeconds, std::int64_t version, std::string_view manifestName);

struct ReplacedManifest {
  std::int64_t replacedAt = 0;  // Unix seconds
  std::int64_t version = 0;
};
// The parts of such a name, when it is one for this manifest name.
std::optional<ReplacedManifest> parseReplacedManifestName(std::string_view name, std::string_view manifestName);

}  // namespace halvek::publish
