#include "sync/object_download.h"

#include <filesystem>
#include <memory>

#include "platform/files.h"
#include "base/digest.h"
#include "base/names.h"
#include "sync/tee_copy.h"

namespace halvek::sync {
namespace {

constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
constexpr unsigned folderMode = 0700;
constexpr unsigned executableMode = 0700;

std::string parentOf(const std::string& path) {
  auto last = path.rfind(separator);
  return last == std::string::npos ? std::string() : path.substr(0, last);
}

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

namespace {

// The steps of a download before the rename; the file is closed through the
// group when there is one, else flushed and closed on its own.
Result<VerifiedObject> fetchAndProve(MirrorClient& mirrors, base::ProgressSink& progress,
                                     const std::string& clientFolder, const ManifestFile& file,
                                     platform::DurableGroup* group) {
  if (auto linked = checkLinkedFolders(clientFolder, file.Path); !linked) return fail(linked.error());
  auto answer = mirrors.request(std::string(base::objectFolderName) + "/" + file.Hash.text());
  if (!answer) return fail(answer.error());
  // The answer owns its body; it is closed on every way out below.
  std::unique_ptr<platform::HttpBody> body = std::move(answer->body);

  std::string target = placeOf(clientFolder, file.Path);
  const std::string folder = parentOf(target);
  if (auto made = platform::createFolders(folder, folderMode); !made) return fail(made.error());

  auto temporary = platform::TemporaryFile::create(folder, ".halvek-");
  if (!temporary) return fail(temporary.error());

  base::Sha256 digest;
  // One byte beyond the expected size is how an over-long body shows itself.
  const std::uint64_t expected = static_cast<std::uint64_t>(file.Size);
  TeeOutcome copy = teeCopy(*body, *temporary, digest, progress, expected + 1);
  auto closed = group ? group->close(*temporary) : temporary->close();
  if (!copy.status) return fail(copy.status.error());
  if (!closed) return fail(closed.error());

  if (copy.bytes != expected || digest.finish() != file.Hash.text()) return fail(damagedText(file.Path));
  if (file.Exec) {
    if (auto mode = temporary->setMode(executableMode); !mode) return fail(mode.error());
  }
  return VerifiedObject{std::move(*temporary), std::move(target)};
}

}  // namespace

Result<void> download(MirrorClient& mirrors, base::ProgressSink& progress, const std::string& clientFolder,
                      const ManifestFile& file) {
  auto verified = fetchAndProve(mirrors, progress, clientFolder, file, nullptr);
  if (!verified) return fail(verified.error());
  return verified->file.commitAs(verified->target);
}

Result<VerifiedObject> fetchVerified(MirrorClient& mirrors, base::ProgressSink& progress,
                                     const std::string& clientFolder, const ManifestFile& file,
                                     platform::DurableGroup& group) {
  return fetchAndProve(mirrors, progress, clientFolder, file, &group);
}

}  // namespace halvek::sync
