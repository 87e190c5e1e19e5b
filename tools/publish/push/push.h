// Copying a published tree to a real mirror in the order players need: every
// object, chunk map, replaced copy and launcher build first, then the
// manifests and the update and release records that name them. Two runs of
// rsync, each putting its files in place at its end (--delay-updates), so a
// player syncing meanwhile never meets a manifest whose objects are not there.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "common/publish_lock.h"

namespace halvek::publish {

struct PushOptions {
  std::string root;         // the published tree: a mirror root, or a release channel folder
  std::string destination;  // "rsync://host/module/path", "host:path" (SSH) or a folder
  std::string rsync = "rsync";  // the program, found on PATH
  bool dryRun = false;
  LockWait lock;  // for the locks of the folders the publishing verbs write
};

struct PushSummary {
  // What each pass sent (a dry run: would send), below the root, in order.
  std::vector<std::string> content, records;
};

// The options of the two passes, for the order above: the records are the
// files directly in a folder of the root that end in ".json" (the manifests,
// "updates/ready.json") and every "release.json"; the first pass sends all
// but those, the second those alone. The tool's own lock and temporary files
// are never sent.
std::vector<std::string> contentPassFilters();
std::vector<std::string> recordPassFilters();

// The push holds the publish locks of ROOT's client/ and updates/ (or of ROOT,
// a channel) for its run, so that no publish changes the tree between its passes.
Result<PushSummary> push(const PushOptions& options);

}  // namespace halvek::publish
