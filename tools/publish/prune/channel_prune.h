// Tidying a release channel: the archives (with their chunk maps) that
// neither the live release record nor the last records it replaced name.
// "release" keeps each record it replaces as replaced/<date>.<version>.release.json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "common/publish_lock.h"

namespace halvek::publish {

struct ChannelPruneOptions {
  std::string channel;
  std::size_t keepRecords = 3;  // replaced records whose archives stay
  bool dryRun = false;
  LockWait lock;
};

struct ChannelPruneSummary {
  std::size_t recordsRead = 0;  // the live one and the copies kept
  std::size_t keptArchives = 0;
  std::size_t removedArchives = 0;  // a dry run: would be
  std::uint64_t removedBytes = 0;
  std::size_t removedCopies = 0;
  std::vector<std::string> removed;  // below the channel, in the order removed
  std::vector<std::string> notes;
};

// Nothing is removed unless the live record and every copy kept read as
// records; the run holds the channel's publish lock.
Result<ChannelPruneSummary> pruneChannel(const ChannelPruneOptions& options);

}  // namespace halvek::publish
