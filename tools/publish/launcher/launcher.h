// Publishing a launcher build beside a mirror's client folder: the executable
// and the update record that names its digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "common/mirror_names.h"
#include "common/progress.h"
#include "common/publish_lock.h"

namespace halvek::publish {

struct LauncherOptions {
  std::string executable;  // the Windows build to publish
  std::string root;        // the mirror folder that holds "client/"
  std::optional<std::int64_t> version;  // none: the one inside the image
  // A version other than the image's, or not above the current record's, on purpose.
  bool force = false;
  ProgressOutput progress;
  LockWait lock;  // for ROOT/updates' publish lock
};

struct LauncherSummary {
  std::string digest;
  std::int64_t size = 0;
  std::int64_t version = 0;
  std::vector<std::string> notes;  // what --force let through
};

// Writes root/updates/Halvek.exe and then root/updates/ready.json, each whole
// by a rename. Nothing is written for a version below 1 or an executable the
// launcher could not take: above its size limit, or not an x64 PE image. Nor,
// without force, for a version other than the one in the image's VERSIONINFO
// (the running build compares its own with the record's, so a wrong one makes
// players update again and again, or never), or one not above the current
// ready.json's (which would stop every player's self-update).
Result<LauncherSummary> publishLauncher(const LauncherOptions& options);

// The update record's text for a build: what the launcher's feed reads.
Result<std::string> readyText(std::int64_t version, const std::string& digest);

}  // namespace halvek::publish
