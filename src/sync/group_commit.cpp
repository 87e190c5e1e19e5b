#include "sync/group_commit.h"

#include <system_error>
#include <utility>

namespace halvek::sync {

GroupCommit::GroupCommit(platform::DurableGroup& group, Settled settled)
    : durable_(group), settled_(std::move(settled)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No task to spare: each file is committed as it is handed over.
  }
}

GroupCommit::~GroupCommit() { finish(); }

void GroupCommit::add(const ManifestFile& file, VerifiedObject object) {
  if (!thread_.joinable()) {
    std::vector<Pending> alone;
    alone.push_back({file, std::move(object)});
    commit(alone);
    return;
  }
  const auto bytes = static_cast<std::uint64_t>(file.Size);
  std::unique_lock lock(mutex_);
  // One file alone is always taken, however large.
  changed_.wait(lock, [&] {
    return pending_.empty() || (pending_.size() < maxPendingFiles && pendingBytes_ + bytes <= maxPendingBytes);
  });
  pending_.push_back({file, std::move(object)});
  pendingBytes_ += bytes;
  changed_.notify_all();
}

void GroupCommit::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void GroupCommit::run() {
  std::vector<Pending> group;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return finishing_ || !pending_.empty(); });
      if (pending_.empty()) return;
      // A flush costs about the same for one file as for hundreds: let the
      // workers add to the group a little while before it goes to the disk.
      changed_.wait_for(lock, gatherWindow, [&] {
        return finishing_ || pending_.size() >= gatherFiles || pendingBytes_ >= gatherBytes;
      });
      group.swap(pending_);
      pendingBytes_ = 0;
    }
    // Workers fill the next group while this one waits for the disk.
    changed_.notify_all();
    commit(group);
    group.clear();
  }
}

void GroupCommit::commit(std::vector<Pending>& group) {
  const Result<void> flushed = durable_.flush();
  for (Pending& pending : group) {
    // A failed flush fails every file of the group: none of them is known to be
    // on the disk, so none is put in place, and each temporary file goes.
    Result<void> outcome = flushed ? pending.object.file.commitAs(pending.object.target) : flushed;
    { VerifiedObject done = std::move(pending.object); }  // a temporary file left over goes now
    settled_(pending.file, std::move(outcome));
  }
}

}  // namespace halvek::sync
