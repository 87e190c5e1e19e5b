#include "release/install.h"

#include <chrono>
#include <optional>
#include <thread>

#include "base/names.h"
#include "base/paths.h"
#include "base/progress_sink.h"
#include "base/resume.h"
#include "install/client_check.h"
#include "install/game_launch.h"
#include "platform/files.h"
#include "delta/object_fetch.h"
#include "release/archive_delta.h"
#include "release/session.h"
#include "release/unpack.h"

namespace halvek::release {
namespace {

// A download of this archive that an earlier install left (killed, or its
// answer broken off), taken over so that no other launcher writes it as well;
// nothing when there is none that nobody holds.
std::optional<platform::TemporaryFile> leftDownload(const std::string& folder, const Release& release) {
  const std::string start = base::downloadTemporaryName(release.SHA256);
  const std::string earlierStart = base::digestStartTemporaryName(release.SHA256);  // of earlier launchers
  auto names = platform::listFolder(folder);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    if (!name.starts_with(start) && !name.starts_with(earlierStart)) continue;
    auto taken = platform::TemporaryFile::takeOver(base::joinPath(folder, name));
    if (taken && *taken) return std::move(**taken);
  }
  return std::nullopt;
}

// Download files left by any install, of this release or another, that no
// launcher holds: once an archive is in place none is wanted any more.
void removeUnheldDownloads(const std::string& folder) {
  auto names = platform::listFolder(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (base::isDownloadTemporaryName(name)) (void)platform::removeUnheldTemporary(base::joinPath(folder, name));
  }
}

constexpr int removalAttempts = 30;

// Removes the session folder with the unpacked client when the install ends.
// A client that has just ended may hold its folder a moment longer (Windows
// lets go of a process's working folder after its end is reported), so a
// failed removal is tried again for a short while; what still stays then is
// removed by a later install.
class RemovedTree {
 public:
  explicit RemovedTree(std::string path) : path_(std::move(path)) {}
  RemovedTree(const RemovedTree&) = delete;
  RemovedTree& operator=(const RemovedTree&) = delete;
  ~RemovedTree() {
    for (int attempt = 1; !platform::removeTree(path_) && attempt < removalAttempts; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  std::string path_;
};

// Whoever else may add or rename names in the release folder, or in the
// cache folder it is in, could swap the session's files for their own while
// it runs: the client started, or a link to elsewhere among what is removed.
Result<void> requirePrivateFolders(const std::string& folder) {
  const std::string clean = base::cleanPath(folder);
  std::string parent = base::folderOf(clean);
  if (parent.empty()) parent.push_back('.');
  if (auto own = platform::requirePrivateFolder(parent); !own) return own;
  return platform::requirePrivateFolder(clean);
}

// Archive names: the digest of the content followed by ".zip".
bool isArchiveName(std::string_view name) {
  constexpr std::string_view suffix = base::archiveSuffix;
  if (name.size() != 64 + suffix.size() || !name.ends_with(suffix)) return false;
  return name.substr(0, 64).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The archives of other releases than the one installed; it stays, the rest
// would only fill the disk. Failures are ignored: what stays goes next time.
void removeOtherArchives(const std::string& folder, const Release& installed) {
  auto names = platform::listFolder(folder);
  if (!names) return;
  const std::string kept = base::archiveName(installed.SHA256);
  for (const std::string& name : *names) {
    if (isArchiveName(name) && name != kept) (void)platform::removeFile(base::joinPath(folder, name));
  }
}

// The archives of other releases in the folder: where a new one's chunks are
// looked for.
std::vector<std::string> otherArchives(const std::string& folder, const Release& release) {
  std::vector<std::string> found;
  auto names = platform::listFolder(folder);
  if (!names) return found;
  const std::string own = base::archiveName(release.SHA256);
  for (const std::string& name : *names) {
    if (!isArchiveName(name) || name == own) continue;
    std::string path = base::joinPath(folder, name);
    if (auto info = platform::fileInfo(path); info && info->type == platform::FileType::regular) {
      found.push_back(std::move(path));
    }
  }
  return found;
}

// A folder without a record accepts what comes; a record that cannot be read or decoded stops the
// install. With version 7 installed, 6 is refused, 8 passes, and 7 passes only with the same
// SHA256, so a version number cannot change its content.
Result<void> checkVersion(const std::string& folder, const Release& release) {
  const std::string path = base::joinPath(folder, installedRecordName);
  auto info = platform::fileInfo(path);
  if (!info) return fail(info.error());
  if (info->type == platform::FileType::missing) return {};
  auto text = platform::readEntireFile(path);
  if (!text) return fail(text.error());
  auto installed = decodeRelease(*text);
  if (!installed) return fail(versionRejectedText);
  if (installed->Version > release.Version) return fail(versionRejectedText);
  if (installed->Version == release.Version && installed->SHA256 != release.SHA256) return fail(versionRejectedText);
  return {};
}

// The archive under its name, by the download core: a download an earlier
// install left (killed, or its answer broken off), the chunks of the older
// archives, the channel's answers.
Result<void> fetchArchive(const ChannelConfig& channel, const std::string& folder, const Release& release,
                          const std::string& archive) {
  const delta::WantedObject wanted{.digest = release.SHA256,
                                   .limit = releaseArchiveLimit,
                                   .damagedText = checksumMismatchText,
                                   .tooLargeText = updateUnavailableText};
  delta::LocalSources local{.leftover = leftDownload(folder, release),
                            .chunkSources = otherArchives(folder, release)};
  const delta::NewTemporary newTemporary = [&] {
    return platform::TemporaryFile::createHeld(folder, base::downloadTemporaryName(release.SHA256));
  };
  ChannelArchive source(channel, release);
  base::NoProgress progress;  // the release install shows no byte counts
  auto made = delta::fetchObject(wanted, std::move(local), source, newTemporary, progress);
  if (!made) return fail(made.error());
  if (auto closed = made->close(); !closed) return closed;
  return made->commitAs(archive);
}

Result<void> recordInstalled(const std::string& folder, platform::TemporaryFile& state, const Release& release) {
  auto text = encodeRelease(release);
  if (!text) return fail(text.error());
  auto written = state.write({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
  auto closed = state.close();
  if (!written) return written;
  if (!closed) return closed;
  return state.commitAs(base::joinPath(folder, installedRecordName));
}

}  // namespace

Result<void> install(const InstallConfig& config, const std::string& folder, const Release& release, bool run) {
  if (auto made = platform::createFolders(folder, 0700); !made) return made;
  if (auto own = requirePrivateFolders(folder); !own) return own;
  if (auto checked = checkVersion(folder, release); !checked) return checked;

  auto session = InstallSession::begin(folder);
  if (!session) return fail(session.error());
  removeLeftoverSessions(folder);

  // Declared in the reverse of the order they are removed in when the
  // install ends: the "state-" file, the session folder.
  std::optional<RemovedTree> sessionFolder;
  std::optional<platform::TemporaryFile> state;

  const std::string archive = base::joinPath(folder, base::archiveName(release.SHA256));
  if (auto present = platform::sum(archive); !present || *present != release.SHA256) {
    if (auto fetched = fetchArchive(config.channel, folder, release, archive); !fetched) return fetched;
  }

  const std::string client = session->clientPath();
  if (auto made = platform::createFolder(client, 0700); !made) return made;
  sessionFolder.emplace(client);
  if (auto unpacked = unpack(archive, client, release.Entry); !unpacked) return unpacked;

  auto created = platform::TemporaryFile::createNamed(session->statePath());
  if (!created) return fail(created.error());
  state.emplace(std::move(*created));
  if (auto recorded = recordInstalled(folder, *state, release); !recorded) return recorded;
  // Another install at work may be about to unpack an archive of its own.
  if (!session->othersAtWork()) {
    removeOtherArchives(folder, release);
    removeUnheldDownloads(folder);
  }
  if (!run) return {};

  const std::string executable = base::joinRelative(client, release.Entry);
  auto command = install::gameCommand(executable, config.gameServer);
  if (!command) return fail(command.error());
  command->workingFolder = base::folderOf(executable);
  return install::runGame(*command);
}

}  // namespace halvek::release
