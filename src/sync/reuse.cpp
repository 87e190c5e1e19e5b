#include "sync/reuse.h"

#include <filesystem>

namespace halvek::sync {
namespace {

constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);

// The same place in the names of earlier launchers: the digest's first 16 hex digits.
std::string digestStartPlace(const std::string& folder, const base::Digest& hash) {
  return folder + separator + base::digestStartTemporaryName(hash.text());
}

// Whether the ordered set holds a text that starts with the prefix, other than the one given.
bool holdsOtherWithPrefix(const std::set<std::string>& texts, const std::string& prefix, const std::string& own) {
  for (auto it = texts.lower_bound(prefix); it != texts.end() && it->starts_with(prefix); ++it) {
    if (*it != own) return true;
  }
  return false;
}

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

void Leftovers::expect(const std::string& folder, const base::Digest& hash) {
  std::lock_guard lock(mutex_);
  expected_.insert(placeFor(folder, hash));
}

std::optional<platform::TemporaryFile> Leftovers::takeFirst(const std::string& place) {
  for (auto it = paths_.lower_bound(place); it != paths_.end() && it->starts_with(place);) {
    const std::string path = *it;
    it = paths_.erase(it);
    // Refused unless a plain file of the player's with this one name, opened without following a link.
    auto taken = platform::TemporaryFile::takeOver(path);
    if (taken && *taken) return std::move(**taken);
  }
  return std::nullopt;
}

bool Leftovers::holds(const std::string& folder, const base::Digest& hash) {
  auto gathered = [this](const std::string& place) {
    auto it = paths_.lower_bound(place);
    return it != paths_.end() && it->starts_with(place);
  };
  std::lock_guard lock(mutex_);
  if (gathered(placeFor(folder, hash))) return true;
  // An earlier launcher's name, under the condition take continues it on.
  const std::string start = digestStartPlace(folder, hash);
  const std::string digits = start.substr(0, start.size() - 1);
  return !holdsOtherWithPrefix(expected_, digits, placeFor(folder, hash)) && gathered(start);
}

std::optional<platform::TemporaryFile> Leftovers::take(const std::string& folder, const base::Digest& hash) {
  std::lock_guard lock(mutex_);
  if (auto whole = takeFirst(placeFor(folder, hash))) return whole;
  // A name of an earlier launcher may be of any object whose digest starts
  // the same: it is continued only when no other object this sync downloads
  // into the folder shares those digits, so that it is never taken for another.
  const std::string start = digestStartPlace(folder, hash);
  const std::string digits = start.substr(0, start.size() - 1);  // without the "-", as the whole digest goes on
  if (holdsOtherWithPrefix(expected_, digits, placeFor(folder, hash))) return std::nullopt;
  return takeFirst(start);
}

void Leftovers::removeUnwanted(const std::set<std::string>& wanted) {
  std::lock_guard lock(mutex_);
  for (const std::string& path : paths_) {
    const auto cut = path.rfind(separator);
    const std::string_view name = std::string_view(path).substr(cut + 1);
    if (base::isDownloadTemporaryName(name)) {
      // The place is the folder and the name up to the "-" after the whole
      // digest; an earlier launcher's name is wanted when a wanted place
      // goes on from its 16 digits.
      const std::size_t digits = name.find('-', temporaryPrefix.size()) - temporaryPrefix.size();
      const std::string start = path.substr(0, cut + 1 + temporaryPrefix.size() + digits);
      const bool kept = base::namesWholeDigest(name) ? wanted.contains(start + "-")
                                                     : holdsOtherWithPrefix(wanted, start, {});
      if (kept) continue;
    }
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
