// Taking a mirror back to the content of a manifest it replaced. Versions
// only go up, to every player as well: the old content is published as a
// new, higher version, through the same lock and checks as a publish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "common/progress.h"
#include "common/publish_lock.h"

namespace halvek::publish {

struct RollbackOptions {
  std::string root;          // the mirror root that holds "client/"
  std::string manifestName;  // below "client/"
  std::optional<std::int64_t> to;  // the version to go back to; none: the manifest the live one replaced
  std::int64_t now = 0;            // Unix seconds: the new version's floor, the copies' date
  ProgressOutput progress;
  LockWait lock;
};

struct RollbackSummary {
  std::int64_t from = 0;     // the live version replaced
  std::int64_t content = 0;  // the version whose content is live again
  std::int64_t version = 0;  // the version it is published as
  std::size_t files = 0;
  std::string copy;      // the replaced copy taken, below the client folder
  std::string keptCopy;  // the live manifest's dated copy, below the client folder
};

// Nothing is written unless the copy is one the launcher reads and every
// object it lists is there with its size and digest.
Result<RollbackSummary> rollback(const RollbackOptions& options);

}  // namespace halvek::publish
