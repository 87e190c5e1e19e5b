// Publishing a launcher build beside a mirror's client folder: the executable
// and the update record that names its digest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace halvek::publish {

// Beside a mirror's "client/" folder: where the launchers' update feed lives.
inline constexpr std::string_view updatesFolderName = "updates";

struct LauncherOptions {
  std::string executable;  // the Windows build to publish
  std::string root;        // the mirror folder that holds "client/"
  std::int64_t version = 0;
};

struct LauncherSummary {
  std::string digest;
  std::int64_t size = 0;
};

// Writes root/updates/Halvek.exe and then root/updates/ready.json, each whole
// by a rename. Nothing is written for a version below 1 or an executable the
// launcher could not take: above its size limit, or not an x64 PE image.
Result<LauncherSummary> publishLauncher(const LauncherOptions& options);

// The update record's text for a build: what the launcher's feed reads.
Result<std::string> readyText(std::int64_t version, const std::string& digest);

}  // namespace halvek::publish
