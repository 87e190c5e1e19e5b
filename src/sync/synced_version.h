// Versions that only go up, to the player: the highest manifest version this
// launcher synced completely is remembered in a small file of its own beside
// the index, and a mirror whose manifest is older (one the new version has
// not reached yet) is passed over for the next one. A version of 0 is no
// version: such a manifest is never compared, nor remembered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/manifest.h"
#include "sync/mirror_client.h"

namespace halvek::sync {

// Beside the index in the game root; its format is the version as decimal text.
inline constexpr std::string_view syncedVersionFileName = "synced-version";

// "Серверы обновлений отдают старую версию клиента (N, а уже была M)"
std::string staleMirrorsText(std::int64_t offered, std::int64_t synced);

// The version remembered at the path; 0 when there is none or it does not read.
std::int64_t readSyncedVersion(const std::string& path);
// Remembers the version when it is above the one there; 0 is never written.
Result<void> rememberSyncedVersion(const std::string& path, std::int64_t version);

// The manifest from the mirrors (the usual failover first), or, when its
// version is below synced, from the next mirror in turn whose version is not;
// that mirror is remembered for the downloads that follow. None:
// staleMirrorsText with the highest version offered.
Result<Manifest> fetchCurrentManifest(MirrorClient& mirrors, std::int64_t synced);

}  // namespace halvek::sync
