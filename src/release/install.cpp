#include "release/install.h"

#include <chrono>
#include <optional>
#include <thread>

#include "base/paths.h"
#include "base/resume.h"
#include "install/client_check.h"
#include "install/game_launch.h"
#include "platform/files.h"
#include "release/archive_delta.h"
#include "release/session.h"
#include "release/unpack.h"

namespace halvek::release {
namespace {

// The archive's download file, held while it is written, and what it holds so
// far: a kept prefix of an earlier install, then the body that arrives.
class ArchiveDownload final : public ResumableSink {
 public:
  ArchiveDownload(platform::TemporaryFile file, std::uint64_t bytes) : file_(std::move(file)), bytes_(bytes) {}

  Result<void> write(std::span<const std::uint8_t> bytes) override {
    auto written = file_.write(bytes);
    if (!written) return failWriting(written);
    bytes_ += bytes.size();
    return {};
  }
  std::uint64_t kept() const override { return bytes_; }
  Result<void> startOver() override {
    bytes_ = 0;
    auto emptied = file_.empty();
    return emptied ? emptied : failWriting(emptied);
  }

  platform::TemporaryFile& file() { return file_; }
  // What a broken-off answer left may be continued; a file that could not
  // be written may not.
  bool continuable() const { return bytes_ > 0 && !writeFailed_; }

 private:
  Result<void> failWriting(Result<void> failed) {
    writeFailed_ = true;
    return failed;
  }

  platform::TemporaryFile file_;
  std::uint64_t bytes_ = 0;
  bool writeFailed_ = false;
};

// A download of this archive that an earlier install left (killed, or its
// answer broken off), taken over so that no other launcher writes it as well;
// a new one when there is none that nobody holds.
Result<ArchiveDownload> downloadFile(const std::string& folder, const Release& release) {
  const std::string start = base::downloadTemporaryName(release.SHA256);
  const std::string earlierStart = base::digestStartTemporaryName(release.SHA256);  // of earlier launchers
  if (auto names = platform::listFolder(folder)) {
    for (const std::string& name : *names) {
      if (!name.starts_with(start) && !name.starts_with(earlierStart)) continue;
      auto taken = platform::TemporaryFile::takeOver(base::joinPath(folder, name));
      if (!taken || !*taken) continue;
      auto info = platform::fileInfo((*taken)->path());
      if (!info) continue;  // removed with the taken file
      return ArchiveDownload(std::move(**taken), static_cast<std::uint64_t>(info->size));
    }
  }
  auto created = platform::TemporaryFile::createHeld(folder, start);
  if (!created) return fail(created.error());
  return ArchiveDownload(std::move(*created), 0);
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
bool archiveName(std::string_view name) {
  constexpr std::string_view suffix = ".zip";
  if (name.size() != 64 + suffix.size() || !name.ends_with(suffix)) return false;
  return name.substr(0, 64).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The archives of other releases than the one installed; it stays, the rest
// would only fill the disk. Failures are ignored: what stays goes next time.
void removeOtherArchives(const std::string& folder, const Release& installed) {
  auto names = platform::listFolder(folder);
  if (!names) return;
  const std::string kept = installed.SHA256 + ".zip";
  for (const std::string& name : *names) {
    if (archiveName(name) && name != kept) (void)platform::removeFile(base::joinPath(folder, name));
  }
}

// The archives of other releases in the folder: where a new one's chunks are
// looked for.
std::vector<std::string> otherArchives(const std::string& folder, const Release& release) {
  std::vector<std::string> found;
  auto names = platform::listFolder(folder);
  if (!names) return found;
  const std::string own = release.SHA256 + ".zip";
  for (const std::string& name : *names) {
    if (!archiveName(name) || name == own) continue;
    std::string path = base::joinPath(folder, name);
    if (auto info = platform::fileInfo(path); info && info->type == platform::FileType::regular) {
      found.push_back(std::move(path));
    }
  }
  return found;
}

// The archive written into the empty download file from the chunks of older
// archives. True when the file holds the archive, proven; false when the
// file is empty again and the archive is to be downloaded whole. A broken-off
// answer leaves the checked prefix for the next install to continue.
Result<bool> fetchByChunks(const ChannelConfig& channel, const std::string& folder, const Release& release,
                           ArchiveDownload& download) {
  std::vector<std::string> sources = otherArchives(folder, release);
  if (sources.empty()) return false;
  base::Sha256 digest;
  delta::DeltaTarget into{download.file(), digest, 0};
  const auto outcome = writeArchiveByChunks(channel, release, std::move(sources), into);
  if (!outcome) return false;
  if (outcome->kind == delta::DeltaOutcome::Kind::failed) {
    auto closed = download.file().close();
    if (outcome->keepable && into.bytes > 0 && closed) download.file().leave();
    return fail(*outcome->error);
  }
  if (outcome->kind == delta::DeltaOutcome::Kind::written && digest.finish() == release.SHA256) return true;
  if (auto emptied = download.startOver(); !emptied) return fail(emptied.error());
  return false;
}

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

// The archive under its name, downloaded or continued, or made from an older
// archive's chunks when there is nothing to continue. A download whose answer
// broke off stays for the next install to continue; one that fails its
// digest, or could not be written, goes.
Result<void> fetchArchive(const ChannelConfig& channel, const std::string& folder, const Release& release,
                          const std::string& archive) {
  auto download = downloadFile(folder, release);
  if (!download) return fail(download.error());
  platform::TemporaryFile& file = download->file();
  // Killed after its last byte, before its rename: nothing to ask.
  if (download->kept() > 0) {
    if (auto digest = platform::sum(file.path()); digest && *digest == release.SHA256) {
      if (auto closed = file.close(); !closed) return closed;
      return file.commitAs(archive);
    }
  } else {
    auto made = fetchByChunks(channel, folder, release, *download);
    if (!made) return fail(made.error());
    if (*made) {
      if (auto closed = file.close(); !closed) return closed;
      return file.commitAs(archive);
    }
  }
  auto fetched = fetchRest(channel, release.SHA256 + ".zip", *download, releaseArchiveLimit);
  auto closed = file.close();
  if (!fetched) {
    const bool brokenOff = fetched.error().message != fileTooLargeText && fetched.error().message != updateUnavailableText;
    if (brokenOff && download->continuable() && closed) file.leave();
    return fetched;
  }
  if (!closed) return closed;
  auto digest = platform::sum(file.path());
  if (!digest || *digest != release.SHA256) return fail(checksumMismatchText);
  return file.commitAs(archive);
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

  const std::string archive = base::joinPath(folder, release.SHA256 + ".zip");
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
