#include "selfupdate/update_install.h"

#include <chrono>
#include <memory>
#include <vector>

#include "app/hex_digest.h"
#include "control/progress.h"
#include "install/client_check.h"
#include "install/game_folder.h"
#include "install/paths.h"
#include "sync/digest.h"

namespace halvek::selfupdate {
namespace {

constexpr std::chrono::seconds downloadTimeLimit{600};
constexpr std::size_t copyBufferSize = 256 * 1024;
constexpr unsigned launcherMode = 0755;

// The counters go back to zero however the download ends.
struct ProgressReset {
  ~ProgressReset() { control::progressState().resetProgress(); }
};

struct Streamed {
  std::uint64_t bytes = 0;
  Result<void> status;
};

// The file, the digest and the progress record see every chunk, in that
// order; at most limit bytes are read.
Streamed streamInto(platform::HttpBody& body, platform::TemporaryFile& file, sync::Sha256& digest,
                    std::uint64_t limit) {
  Streamed streamed;
  std::vector<std::uint8_t> buffer(copyBufferSize);
  const control::ProgressWriter progress;
  while (streamed.bytes < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - streamed.bytes));
    auto n = body.read(std::span(buffer.data(), want));
    if (!n) {
      streamed.status = fail(n.error());
      break;
    }
    if (*n == 0) break;
    std::span<const std::uint8_t> chunk(buffer.data(), *n);
    if (auto written = file.write(chunk); !written) {
      streamed.status = written;
      break;
    }
    digest.update(chunk);
    progress.write(chunk);
    streamed.bytes += *n;
  }
  return streamed;
}

}  // namespace

Result<platform::TemporaryFile> downloadVerified(std::string_view name, std::string_view digest,
                                                 const std::string& folder) {
  if (!app::hexDigest(digest)) return fail(noUpdateDigestText);
  auto answer = updateGet(name, downloadTimeLimit);
  if (!answer) return fail(answer.error());
  // Declared in this order so that every way out removes the file, then resets
  // the progress counters, then closes the body.
  std::unique_ptr<platform::HttpBody> body = std::move(answer->body);
  if (answer->contentLength && *answer->contentLength > launcherLimit) return fail(updateTooLargeText);

  control::progressState().beginTransfer(launcherUpdatePhase,
                                         static_cast<std::int64_t>(answer->contentLength.value_or(0)), 1);
  ProgressReset reset;
  auto file = platform::TemporaryFile::create(folder, downloadPrefix);
  if (!file) return fail(file.error());

  sync::Sha256 hash;
  // One byte beyond the limit is how an overlong body without a length shows.
  Streamed streamed = streamInto(*body, *file, hash, launcherLimit + 1);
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

Result<bool> applyUpdateAt(const std::string& self, const ReadyInfo& info) {
  // The running file may already be the published build, whatever the versions say.
  if (auto current = sync::sum(self); current && *current == info.SHA256) return false;
  auto fresh = downloadVerified(launcherName, info.SHA256, install::folderOf(self));
  if (!fresh) return fail(fresh.error());
  // The file is removed by its owner on each failure below.
  if (auto arch = install::checkArch(fresh->path()); !arch) return fail(arch.error());
  if (auto swapped = swapExe(self, *fresh); !swapped) return fail(swapped.error());
  return true;
}

Result<bool> applyUpdate(const ReadyInfo& info) {
  auto self = install::selfPath();
  if (!self) return fail(self.error());
  return applyUpdateAt(*self, info);
}

}  // namespace halvek::selfupdate
