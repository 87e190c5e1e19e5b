#include "selfupdate/update_install.h"

#include <chrono>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "install/client_check.h"
#include "install/game_folder.h"
#include "install/launcher_image.h"
#include "base/paths.h"
#include "base/digest.h"
#include "sync/tee_copy.h"

namespace halvek::selfupdate {
namespace {

constexpr std::chrono::seconds downloadTimeLimit{600};
constexpr unsigned launcherMode = 0755;

// The counters go back to zero however the download ends.
struct ProgressReset {
  base::ProgressSink& progress;
  ~ProgressReset() { progress.resetProgress(); }
};

}  // namespace

Result<platform::TemporaryFile> downloadVerified(const UpdateChannel& channel, base::ProgressSink& progress,
                                                 std::string_view name, std::string_view digest,
                                                 const std::string& folder) {
  if (!base::hexDigest(digest)) return fail(noUpdateDigestText);
  auto answer = updateGet(channel, name, downloadTimeLimit);
  if (!answer) return fail(answer.error());
  // Declared in this order so that every way out removes the file, then resets
  // the progress counters, then closes the body.
  std::unique_ptr<platform::HttpBody> body = std::move(answer->body);
  if (answer->contentLength && *answer->contentLength > launcherLimit) return fail(updateTooLargeText);

  progress.beginTransfer(launcherUpdatePhase, static_cast<std::int64_t>(answer->contentLength.value_or(0)), 1);
  ProgressReset reset{progress};
  auto file = platform::TemporaryFile::create(folder, downloadPrefix);
  if (!file) return fail(file.error());

  base::Sha256 hash;
  // One byte beyond the limit is how an overlong body without a length shows.
  sync::TeeOutcome streamed = sync::teeCopy(*body, *file, hash, progress, launcherLimit + 1);
  auto closed = file->close();
  if (!streamed.status) return fail(streamed.status.error());
  if (!closed) return fail(closed.error());
  if (streamed.bytes > launcherLimit || hash.finish() != digest) return fail(updateDigestMismatchText);
  return std::move(*file);
}

Result<void> swapExe(const std::string& self, platform::TemporaryFile& replacement) {
  const std::string old = self + std::string(oldSuffix);
  (void)replacement.setMode(launcherMode);  // a file system without modes does not stop the swap
  (void)platform::removeFile(old);
  if (auto aside = platform::renameReplacing(self, old); !aside) return aside;
  if (auto placed = replacement.commitAs(self); !placed) {
    (void)platform::renameReplacing(old, self);
    return placed;
  }
  return {};
}

Result<bool> applyUpdateAt(const UpdateChannel& channel, base::ProgressSink& progress, const std::string& self,
                           const ReadyInfo& info) {
  // The running file may already be the published build, whatever the versions say.
  if (auto current = platform::sum(self); current && *current == info.SHA256) return false;
  auto fresh = downloadVerified(channel, progress, launcherName, info.SHA256, base::folderOf(self));
  if (!fresh) return fail(fresh.error());
  // The file is removed by its owner on each failure below.
  if (auto arch = install::checkArch(fresh->path()); !arch) return fail(arch.error());
  auto image = platform::readEntireFile(fresh->path());
  if (!image) return fail(image.error());
  if (!install::requireLauncherMarks(*image)) return fail(notALauncherBuildText);
  if (auto swapped = swapExe(self, *fresh); !swapped) return fail(swapped.error());
  return true;
}

}  // namespace halvek::selfupdate
