// Installing a verified release: the archive present and intact in the
// release folder (fetched only when missing or damaged), the version rule,
// the archive unpacked into a fresh session folder, the release recorded as
// installed, and for play the client run from there until it ends. Only the
// verified archive stays on disk: the session is removed on every way out.
#pragma once

#include <string>

#include "base/result.h"
#include "release/channel.h"
#include "release/release_record.h"

namespace halvek::release {

inline constexpr const char* versionRejectedText = "Версия отклонена";
inline constexpr const char* checksumMismatchText = "Контрольная сумма не совпала";
inline constexpr const char* installedRecordName = "installed.json";

struct InstallConfig {
  ChannelConfig channel;
  std::string gameServer;  // the client connects there
};

// folder: the release folder. With run true the call returns when the client
// has ended.
Result<void> install(const InstallConfig& config, const std::string& folder, const Release& release, bool run);

}  // namespace halvek::release
