// Verified downloads put in place a group at a time: one flush makes the whole
// group durable, then each file is renamed over its target, in the order the
// files came. A file is never in place before it is on the disk, and a sync of
// many small files pays for one flush per group instead of one per file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/files.h"
#include "sync/manifest.h"
#include "sync/object_download.h"

namespace halvek::sync {

class GroupCommit {
 public:
  // Told of every file handed over, once it is in place or has failed, in the
  // order the files came; on the committing task, with no lock of this class held.
  using Settled = std::function<void(const ManifestFile& file, Result<void> outcome)>;

  // Bounds of what waits for the next group; a hand-over beyond them waits.
  static constexpr std::size_t maxPendingFiles = 4096;
  static constexpr std::uint64_t maxPendingBytes = 256u << 20;
  // A group goes to the disk once it holds this much, or once its first file
  // has waited this long; the workers go on meanwhile.
  static constexpr std::size_t gatherFiles = 1024;
  static constexpr std::uint64_t gatherBytes = 8u << 20;
  static constexpr std::chrono::milliseconds gatherWindow{50};

  // The files handed over must have been closed through group.
  GroupCommit(platform::DurableGroup& group, Settled settled);
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;
  ~GroupCommit();

  // Hands a verified object over and returns at once, unless the pending files
  // are at a bound: then it waits for the group under way to finish.
  void add(const ManifestFile& file, VerifiedObject object);
  // Returns once every file handed over is settled; nothing is added after.
  void finish();

 private:
  struct Pending {
    ManifestFile file;
    VerifiedObject object;
  };

  void run();
  void commit(std::vector<Pending>& group);

  platform::DurableGroup& durable_;
  Settled settled_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Pending> pending_;
  std::uint64_t pendingBytes_ = 0;
  bool finishing_ = false;
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace halvek::sync
