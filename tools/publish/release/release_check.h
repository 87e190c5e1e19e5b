// What a release must satisfy before anything of it is written: every check
// that the launcher makes when it verifies the record and unpacks the archive,
// so that a published release is one every launcher installs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "common/client_files.h"
#include "release/channel.h"

namespace halvek::publish {

// The launcher's limits on an archive and its content.
inline constexpr std::uint64_t archiveEntryLimit = 100'000;
inline constexpr std::uint64_t unpackedLimit = 17'179'869'184;  // 16 GiB
inline constexpr std::uint64_t archiveLimit = release::releaseArchiveLimit;

struct ReleasePlan {
  std::int64_t version = 0;
  std::string entry;                     // the client executable's path in the archive
  std::optional<std::int64_t> current;   // the channel's release now, if it has one
};

// The files (already accepted by clientFiles) as the archive's entries, one
// each, and the record's version and entry.
Result<void> checkRelease(const std::vector<ClientFile>& files, const ReleasePlan& plan);

// The written archive's own size.
Result<void> checkArchiveSize(std::uint64_t size);

}  // namespace halvek::publish
