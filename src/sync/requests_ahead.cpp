#include "sync/requests_ahead.h"

#include <algorithm>
#include <string>

#include "base/names.h"
#include "base/two_level_map.h"
#include "platform/files.h"
#include "sync/object_download.h"

namespace halvek::sync {

std::optional<RequestsAhead::Wanted> RequestsAhead::wanted(const ManifestFile& file) const {
  if (file.Size < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(file.Size);
  // A local copy of the content needs no request.
  if (reuse_.copies != nullptr && !reuse_.copies->of(file.Hash).empty()) return std::nullopt;
  const std::string object = std::string(base::objectFolderName) + "/" + file.Hash.text();
  if (size >= objectsBelow) return std::nullopt;  // the download's own requests
  // One with a chunk map over a file on disk is patched from that file, the
  // map asked for by Range (its head, then only the fine records needed).
  if (size >= base::twoLevelMapFrom) {
    auto old = platform::fileInfo(placeOf(client_, file.Path));
    if (old && old->type == platform::FileType::regular && old->size > 0) return std::nullopt;
  }
  // A download left by an earlier run asks for its rest instead.
  if (reuse_.leftovers != nullptr && reuse_.leftovers->holds(folderOf(client_, file.Path), file.Hash)) {
    return std::nullopt;
  }
  // One byte beyond the object's size is how an over-long body shows
  // itself: the answer is then dropped and the download asks for itself.
  return Wanted{object, size + 1};
}

void RequestsAhead::topUp(std::size_t from) {
  std::lock_guard lock(mutex_);
  next_ = std::max(next_, from);
  while (next_ < queue_.size() && tickets_.size() < maxRequests) {
    auto ask = wanted(queue_[next_]);
    if (!ask) {
      ++next_;
      continue;
    }
    if (heldBytes_ + ask->bodyLimit > maxHeldBytes) break;  // in queue order: it waits for room
    tickets_.emplace(next_, mirrors_.requestAhead(ask->name, ask->bodyLimit));
    limits_.emplace(next_, ask->bodyLimit);
    heldBytes_ += ask->bodyLimit;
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
  auto limit = limits_.find(index);
  heldBytes_ -= limit->second;
  limits_.erase(limit);
}

}  // namespace halvek::sync
