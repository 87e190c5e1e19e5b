#include "sync/reuse.h"

#include <filesystem>

namespace halvek::sync {
namespace {

constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);

}  // namespace

std::string Leftovers::placeFor(const std::string& folder, const base::Digest& hash) {
  return folder + separator + temporaryNameFor(hash);
}

void Leftovers::gather(const std::string& folder) {
  auto names = platform::listFolder(folder);
  if (!names) return;  // not there, or not readable: nothing to continue or remove
  std::lock_guard lock(mutex_);
  for (const std::string& name : *names) {
    if (name.starts_with(temporaryPrefix)) paths_.insert(folder + separator + name);
  }
}

std::optional<platform::TemporaryFile> Leftovers::take(const std::string& folder, const base::Digest& hash) {
  const std::string place = placeFor(folder, hash);
  std::lock_guard lock(mutex_);
  for (auto it = paths_.lower_bound(place); it != paths_.end() && it->starts_with(place);) {
    const std::string path = *it;
    it = paths_.erase(it);
    auto taken = platform::TemporaryFile::takeOver(path);
    if (taken && *taken) return std::move(**taken);
  }
  return std::nullopt;
}

bool Leftovers::holds(const std::string& folder, const base::Digest& hash) {
  const std::string place = placeFor(folder, hash);
  std::lock_guard lock(mutex_);
  auto it = paths_.lower_bound(place);
  return it != paths_.end() && it->starts_with(place);
}

void Leftovers::removeUnwanted(const std::set<std::string>& wanted) {
  std::lock_guard lock(mutex_);
  for (const std::string& path : paths_) {
    const auto cut = path.rfind(separator);
    const std::string_view name = std::string_view(path).substr(cut + 1);
    // The name of one for an object: the prefix, 16 hex digits and "-".
    constexpr std::size_t placeLength = temporaryPrefix.size() + 17;
    if (name.size() > placeLength && wanted.contains(path.substr(0, cut + 1 + placeLength))) continue;
    // Checked and removed in one step that follows no link and leaves a held file alone.
    (void)platform::removeUnheldTemporary(path);
  }
  paths_.clear();
}

std::span<const LocalCopies::Source> LocalCopies::of(const base::Digest& hash) const {
  auto it = sources_.find(hash);
  if (it == sources_.end()) return {};
  return it->second;
}

}  // namespace halvek::sync
