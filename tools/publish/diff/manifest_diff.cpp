/*
 * Sorts each entry of a new manifest by what a disk matching the old one holds at its path: kept,
 * added, changed or unchanged. Both manifests are first indexed by letter-case-folded path, then
 * the new one is walked for the costs and flag changes, and the old one for paths that are gone.
 * The indexes hold pointers and views into the manifests, so they must not outlive them.
 */
#include "manifest_diff.h"

#include <map>
#include <string_view>

#include "base/case_fold.h"
#include "base/names.h"
#include "common/client_files.h"

namespace halvek::publish {
namespace {

// Paths as the file system finds them: one name for all letter cases.
class PathsOnDisk {
 public:
  // A later path equal to an earlier one replaces it: its download renames last.
  void addFile(const sync::ManifestFile& file) {
    // The folded key merely narrows the search; equalFold decides, so different paths that share a
    // key stay separate in one group.
    auto& group = files_[fold_.key(file.Path)];
    for (auto& earlier : group) {
      if (base::equalFold(earlier->Path, file.Path)) {
        earlier = &file;
        return;
      }
    }
    group.push_back(&file);
    // Records every parent folder: "a/b/c.txt" adds "a" and "a/b". A path that replaced an equal
    // one has returned above, its folders being recorded already.
    for (std::size_t slash = file.Path.find('/'); slash != std::string::npos; slash = file.Path.find('/', slash + 1)) {
      std::string_view folder(file.Path.data(), slash);
      folders_[fold_.key(folder)].push_back(folder);
    }
  }

  const sync::ManifestFile* file(std::string_view path) {
    auto group = files_.find(fold_.key(path));
    if (group == files_.end()) return nullptr;
    for (const auto* file : group->second) {
      if (base::equalFold(file->Path, path)) return file;
    }
    return nullptr;
  }

  bool folder(std::string_view path) {
    auto group = folders_.find(fold_.key(path));
    if (group == folders_.end()) return false;
    for (std::string_view folder : group->second) {
      if (base::equalFold(folder, path)) return true;
    }
    return false;
  }

 private:
  FoldGroups fold_;
  std::map<std::string, std::vector<const sync::ManifestFile*>> files_;
  std::map<std::string, std::vector<std::string_view>> folders_;
};

DiffEntry entry(const sync::ManifestFile& file) { return {.path = file.Path, .size = file.Size, .digest = file.Hash}; }

}  // namespace

ManifestDiff diffManifests(const sync::Manifest& old, const sync::Manifest& next) {
  PathsOnDisk before;
  for (const auto& file : old.Files) before.addFile(file);
  PathsOnDisk after;
  for (const auto& file : next.Files) after.addFile(file);

  ManifestDiff diff;
  for (const auto& file : next.Files) {
    const sync::ManifestFile* there = before.file(file.Path);
    // Flag changes are noted apart from the sorting below, so an otherwise unchanged file can
    // still appear here.
    if (there && there->Keep != file.Keep) diff.flagChanges.push_back({file.Path, base::manifestKey::keep, file.Keep});
    if (there && there->Exec != file.Exec) diff.flagChanges.push_back({file.Path, base::manifestKey::exec, file.Exec});
    // Something of any kind at a "keep" path is left alone, a folder as well.
    if (file.Keep && (there || before.folder(file.Path))) {
      diff.kept.push_back(entry(file));
    } else if (!there) {
      diff.added.push_back(entry(file));
    } else if (there->Size != file.Size || there->Hash != file.Hash) {
      DiffEntry changed = entry(file);
      changed.oldDigest = there->Hash;
      changed.oldSize = there->Size;
      diff.changed.push_back(std::move(changed));
    } else {
      ++diff.unchanged;
    }
  }
  for (const auto& file : old.Files) {
    // Once per path on disk, in the old manifest's order.
    if (before.file(file.Path) == &file && !after.file(file.Path)) diff.unlisted.push_back(entry(file));
  }
  return diff;
}

std::uint64_t totalSize(const std::vector<DiffEntry>& entries) {
  std::uint64_t total = 0;
  for (const auto& entry : entries) total += static_cast<std::uint64_t>(entry.size);
  return total;
}

}  // namespace halvek::publish
