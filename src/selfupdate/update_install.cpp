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
#include "delta/object_fetch.h"
#include "sync/mirror_client.h"

namespace halvek::selfupdate {
namespace {

constexpr std::chrono::seconds downloadTimeLimit{600};
constexpr unsigned launcherMode = 0755;

// The build at the update bases, whole, as the download core asks for it: the
// bases' own failover makes them one server. Its progress begins with an
// answer of a size the launcher may be.
class UpdateSource final : public delta::RangeSource {
 public:
  UpdateSource(const UpdateChannel& channel, std::string_view name, base::ProgressSink& progress)
      : channel_(channel), name_(name), progress_(progress) {}

  Result<delta::RangeAnswer> fetch(delta::ByteRange range, delta::ServerTries& tries) override {
    if (!range.whole() || tries.asked(0)) return fail(ErrorKind::brokeOff, sync::serverUnreachableText);
    tries.mark(0);
    auto answer = updateGet(channel_, name_, downloadTimeLimit);
    if (!answer) return fail(answer.error());
    if (answer->contentLength && *answer->contentLength > launcherLimit) return fail(updateTooLargeText);
    progress_.beginTransfer(launcherUpdatePhase, static_cast<std::int64_t>(answer->contentLength.value_or(0)), 1);
    begun_ = true;
    return delta::RangeAnswer{.status = answer->status, .contentLength = answer->contentLength,
                              .contentDecoded = answer->gzipDecoded, .body = std::move(answer->body)};
  }
  bool begun() const { return begun_; }

 private:
  const UpdateChannel& channel_;
  const std::string_view name_;
  base::ProgressSink& progress_;
  bool begun_ = false;
};

}  // namespace

Result<platform::TemporaryFile> downloadVerified(const UpdateChannel& channel, base::ProgressSink& progress,
                                                 std::string_view name, std::string_view digest,
                                                 const std::string& folder) {
  if (!base::hexDigest(digest)) return fail(noUpdateDigestText);
  const delta::WantedObject wanted{.digest = std::string(digest),
                                   .limit = launcherLimit,
                                   .damagedText = updateDigestMismatchText,
                                   .tooLargeText = updateTooLargeText,
                                   .keepsParts = false};
  const delta::NewTemporary newTemporary = [&] { return platform::TemporaryFile::create(folder, downloadPrefix); };
  UpdateSource source(channel, name, progress);
  auto file = delta::fetchObject(wanted, {}, source, newTemporary, progress);
  if (source.begun()) progress.resetProgress();  // the counters back to zero however it ended
  if (!file) return fail(file.error());
  if (auto closed = file->close(); !closed) return fail(closed.error());
  return file;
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
