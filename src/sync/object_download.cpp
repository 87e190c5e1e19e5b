#include "sync/object_download.h"

#include <filesystem>
#include <vector>

#include "delta/object_fetch.h"
#include "platform/files.h"
#include "sync/mirror_delta.h"

namespace halvek::sync {
namespace {

constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
constexpr unsigned folderMode = 0700;
constexpr unsigned executableMode = 0700;

std::string foreignLinkText(const std::string& link) {
  return "Ссылка " + link + " или папка, куда она ведёт, принадлежит другому пользователю";
}

// Players move large game folders to another disk and leave a link behind; the
// sync writes through one only when the link and what it leads to are the
// player's own, so another user's folder never fills with files. Folders not
// there yet are made below as the player's own.
Result<void> checkLinkedFolders(const std::string& clientFolder, const std::string& manifestPath) {
  for (auto slash = manifestPath.find('/'); slash != std::string::npos; slash = manifestPath.find('/', slash + 1)) {
    const std::string element = placeOf(clientFolder, manifestPath.substr(0, slash));
    auto info = platform::linkInfo(element);
    if (!info) return fail(info.error());
    if (info->type == platform::FileType::missing) return {};
    if (info->type != platform::FileType::link) continue;
    auto link = platform::ownedByThisUser(element);
    if (!link) return fail(link.error());
    auto target = platform::targetOwnedByThisUser(element);
    if (!target) return fail(target.error());
    if (!*link || !*target) return fail(foreignLinkText(element));
  }
  return {};
}

}  // namespace

std::string damagedText(const std::string& manifestPath) {
  return "Файл " + manifestPath + " повреждён при загрузке";
}

std::string placeOf(const std::string& folder, const std::string& manifestPath) {
  std::string place = folder;
  place += separator;
  for (char c : manifestPath) place += c == '/' ? separator : c;
  return place;
}

std::string folderOf(const std::string& clientFolder, std::string_view manifestPath) {
  const auto slash = manifestPath.rfind('/');
  if (slash == std::string_view::npos) return clientFolder;
  return placeOf(clientFolder, std::string(manifestPath.substr(0, slash)));
}

namespace {

// The client files the index vouches for as holding this content, as they
// still are by their size and time.
std::vector<std::string> vouchedCopies(const Reuse& reuse, const ManifestFile& file) {
  std::vector<std::string> copies;
  if (!reuse.copies) return copies;
  for (const LocalCopies::Source& source : reuse.copies->of(file.Hash)) {
    auto found = platform::fileInfo(source.path);
    if (found && found->type == platform::FileType::regular && found->size == source.size &&
        found->modifiedNanoseconds == source.mtime) {
      copies.push_back(source.path);
    }
  }
  return copies;
}

// The steps of a download before the rename; the file is closed through the
// group when there is one, else flushed and closed on its own.
Result<VerifiedObject> fetchAndProve(MirrorClient& mirrors, base::ProgressSink& progress,
                                     const std::string& clientFolder, const ManifestFile& file,
                                     platform::DurableGroup* group, const Reuse& reuse) {
  if (auto linked = checkLinkedFolders(clientFolder, file.Path); !linked) return fail(linked.error());
  std::string target = placeOf(clientFolder, file.Path);
  const std::string folder = folderOf(clientFolder, file.Path);
  if (auto made = platform::createFolders(folder, folderMode); !made) return fail(made.error());

  const auto size = static_cast<std::uint64_t>(file.Size);
  const delta::WantedObject wanted{file.Hash.text(), size, size, damagedText(file.Path), damagedText(file.Path)};
  delta::LocalSources local{.copies = vouchedCopies(reuse, file), .chunkSources = {target}};
  if (reuse.leftovers) local.leftover = reuse.leftovers->take(folder, file.Hash);
  const delta::NewTemporary newTemporary = [&] {
    return platform::TemporaryFile::createHeld(folder, temporaryNameFor(file.Hash));
  };
  MirrorObject source(mirrors, file);
  auto made = delta::fetchObject(wanted, std::move(local), source, newTemporary, progress);
  if (!made) return fail(made.error());
  if (auto closed = group ? group->close(*made) : made->close(); !closed) return fail(closed.error());
  if (file.Exec) {
    if (auto mode = made->setMode(executableMode); !mode) return fail(mode.error());
  }
  return VerifiedObject{std::move(*made), std::move(target)};
}

}  // namespace

Result<void> download(MirrorClient& mirrors, base::ProgressSink& progress, const std::string& clientFolder,
                      const ManifestFile& file, const Reuse& reuse) {
  auto verified = fetchAndProve(mirrors, progress, clientFolder, file, nullptr, reuse);
  if (!verified) return fail(verified.error());
  return verified->file.commitAs(verified->target);
}

Result<VerifiedObject> fetchVerified(MirrorClient& mirrors, base::ProgressSink& progress,
                                     const std::string& clientFolder, const ManifestFile& file,
                                     platform::DurableGroup& group, const Reuse& reuse) {
  return fetchAndProve(mirrors, progress, clientFolder, file, &group, reuse);
}

}  // namespace halvek::sync
