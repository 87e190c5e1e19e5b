// Tidying a mirror's client folder: objects that no recent manifest lists,
// and the dated copies of manifests replaced long ago. Players still syncing
// an earlier manifest never meet a missing object: what the current manifest,
// the last kept copies and every copy replaced within the grace period list
// stays, and so does every object younger than the grace period (a publish
// running meanwhile writes its objects before its manifest).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "common/publish_lock.h"

namespace halvek::publish {

struct PruneOptions {
  std::string mirror;        // the root that holds "client/"
  std::string manifestName;  // below "client/"
  std::size_t keepManifests = 3;  // replaced manifests kept whatever their age
  std::int64_t olderThanDays = 7;  // the grace period
  bool dryRun = false;
  std::int64_t now = 0;  // Unix seconds
  LockWait lock;  // for client/'s publish lock, which a publish holds as well
};

struct PruneSummary {
  std::size_t manifestsRead = 0;  // the current one and the copies kept
  std::size_t keptObjects = 0;
  std::size_t removedObjects = 0;  // a dry run: would be
  std::uint64_t removedBytes = 0;
  std::size_t removedCopies = 0;
  std::size_t removedTemporaries = 0;  // left by interrupted runs
  std::vector<std::string> removed;  // below the client folder, in the order removed
  std::vector<std::string> notes;
};

// Nothing is removed unless the current manifest and every replaced copy
// still read are ones the launcher reads. The whole run holds client/'s
// publish lock, so no publish writes meanwhile.
Result<PruneSummary> prune(const PruneOptions& options);

}  // namespace halvek::publish
