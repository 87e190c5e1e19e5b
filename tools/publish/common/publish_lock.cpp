/*
 * Takes a folder's lock file by asking for it again and again until it is free, or fails at once
 * when waiting is off. PublishLock keeps the lock for a verb: holdIfThere() at its start, hold()
 * before its first write, both through holdPublishLock().
 */
#include "publish_lock.h"

#include <chrono>
#include <thread>

#include "published_file.h"
#include "cli.h"
#include "platform/console.h"
#include "platform/files.h"

namespace halvek::publish {

LockWait lockWaitOnStandardError(bool noWait) {
  return {.wait = !noWait, .note = [](const std::string& line) {
            platform::writeStandardError("halvek-publish: " + printable(line) + "\n");
          }};
}

Result<platform::LockFile> holdPublishLock(const std::string& folder, const LockWait& how) {
  // The lock file lies inside the folder, so the folder has to come first.
  if (auto made = platform::createFolders(folder, publishedFolderMode); !made) return fail(made.error());
  const std::string path = folder + "/" + std::string(publishLockName);
  // Another run ends at its own pace: asking again a few times a second
  // costs nothing beside a publish of minutes.
  constexpr auto again = std::chrono::milliseconds(100);
  bool told = false;
  for (;;) {
    auto lock = platform::LockFile::take(path);
    if (!lock) return fail(lock.error());
    // Taking has three outcomes: an error, the lock, or an empty value while another run holds it;
    // only the last goes on round the loop.
    if (*lock) return std::move(**lock);
    if (!how.wait) {
      return fail("another publish is running here (it holds " + path +
                  "); run again once it has ended, or without --no-wait to wait for it");
    }
    if (!told && how.note) how.note("waiting for the other publish that holds " + path + " to end");
    told = true;
    std::this_thread::sleep_for(again);
  }
}

Result<void> PublishLock::holdIfThere() {
  auto info = platform::fileInfo(folder_);
  if (!info) return fail(info.error());
  // Success here does not mean held: the verb still has to call hold() before it writes.
  if (info->type == platform::FileType::missing) return {};
  return hold();
}

Result<void> PublishLock::hold() {
  if (held_) return {};
  auto lock = holdPublishLock(folder_, how_);
  if (!lock) return fail(lock.error());
  held_ = std::move(*lock);
  return {};
}

}  // namespace halvek::publish
