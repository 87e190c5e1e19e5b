/*
 * Finds regular files whose names start with the temporary prefix, and removes those that no
 * process holds. staleTemporaries() only looks; removeStaleTemporaries() works from its list and
 * sums up by folder what really went. The caller should hold the publish lock before removing,
 * since a running publish has temporaries of the same names.
 */
#include "stale_temporaries.h"

#include <map>

#include "platform/files.h"
#include "published_file.h"

namespace halvek::publish {

Result<std::vector<StaleTemporary>> staleTemporaries(const std::vector<std::string>& folders) {
  std::vector<StaleTemporary> found;
  for (const std::string& folder : folders) {
    auto info = platform::linkInfo(folder);
    if (!info) return fail(info.error());
    // Asked of the link itself, so a link to a folder is passed over just like a missing folder.
    if (info->type != platform::FileType::folder) continue;
    auto names = platform::listFolder(folder);
    if (!names) return fail(names.error());
    for (const std::string& name : *names) {
      if (!name.starts_with(temporaryPrefix)) continue;
      const std::string path = folder + "/" + name;
      auto entry = platform::linkInfo(path);
      if (!entry) return fail(entry.error());
      if (entry->type == platform::FileType::regular) found.push_back({path, entry->size});
    }
  }
  return found;
}

std::string staleTemporariesText(std::size_t count, std::int64_t bytes, const std::string& folder) {
  return std::to_string(count) + (count == 1 ? " temporary (" : " temporaries (") + std::to_string(bytes) +
         " bytes) left by an interrupted run in " + folder;
}

Result<std::vector<std::string>> removeStaleTemporaries(const std::vector<std::string>& folders) {
  auto found = staleTemporaries(folders);
  if (!found) return fail(found.error());
  struct Removed {
    std::size_t count = 0;
    std::int64_t bytes = 0;
  };
  std::map<std::string, Removed> byFolder;
  for (const StaleTemporary& temporary : *found) {
    auto removed = platform::removeUnheldTemporary(temporary.path);
    if (!removed) return fail(removed.error());
    // Still held by a process: left in place and not counted in the note.
    if (!*removed) continue;
    // Cutting at the last slash gives back the folder as the caller wrote it, since the path was
    // joined from folder, slash and name.
    auto& tally = byFolder[temporary.path.substr(0, temporary.path.rfind('/'))];
    ++tally.count;
    tally.bytes += temporary.size;
  }
  std::vector<std::string> notes;
  // The map is sorted, so the notes come in order of folder name, and a folder where nothing was
  // removed has none.
  for (const auto& [folder, tally] : byFolder) {
    notes.push_back("removed " + staleTemporariesText(tally.count, tally.bytes, folder));
  }
  return notes;
}

}  // namespace halvek::publish
