#include "sync/requests_ahead.h"

#include <algorithm>
#include <string>

#include "base/names.h"
#include "sync/object_download.h"

namespace halvek::sync {
namespace {

// One byte beyond the object's size is how an over-long body shows itself:
// the answer is then dropped and the download asks again for itself.
std::uint64_t bodyLimitOf(const ManifestFile& file) { return static_cast<std::uint64_t>(file.Size) + 1; }

}  // namespace

bool RequestsAhead::wanted(const ManifestFile& file) const {
  if (file.Size < 0 || static_cast<std::uint64_t>(file.Size) >= objectsBelow) return false;
  // A local copy of the content needs no request, a download left by an
  // earlier run asks for its rest.
  if (reuse_.copies != nullptr && !reuse_.copies->of(file.Hash).empty()) return false;
  return reuse_.leftovers == nullptr || !reuse_.leftovers->holds(folderOf(client_, file.Path), file.Hash);
}

void RequestsAhead::topUp(std::size_t from) {
  std::lock_guard lock(mutex_);
  next_ = std::max(next_, from);
  while (next_ < queue_.size() && tickets_.size() < maxRequests) {
    const ManifestFile& file = queue_[next_];
    if (!wanted(file)) {
      ++next_;
      continue;
    }
    const std::uint64_t limit = bodyLimitOf(file);
    if (heldBytes_ + limit > maxHeldBytes) break;  // in queue order: it waits for room
    auto ticket = mirrors_.requestAhead(std::string(base::objectFolderName) + "/" + file.Hash.text(), limit);
    tickets_.emplace(next_, std::move(ticket));
    heldBytes_ += limit;
    ++next_;
  }
}

void RequestsAhead::release(std::size_t index) {
  platform::AheadTicket gone;  // dropped outside the lock
  std::lock_guard lock(mutex_);
  auto it = tickets_.find(index);
  if (it == tickets_.end()) return;
  gone = std::move(it->second);
  tickets_.erase(it);
  heldBytes_ -= bodyLimitOf(queue_[index]);
}

}  // namespace halvek::sync
