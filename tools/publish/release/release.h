// Publishing a signed release: the client folder as one ZIP archive named by
// its digest, and the record that names it, signed with the publisher's key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "common/progress.h"
#include "common/publish_lock.h"

namespace halvek::publish {

struct ReleaseOptions {
  std::string keyFile;  // written by keygen
  std::string clientFolder;
  std::string channel;  // the folder the release channel serves
  std::int64_t version = 0;
  std::string entry;
  std::string news;
  std::int64_t now = 0;  // Unix seconds: the date of the replaced record's copy
  ProgressOutput progress;
  LockWait lock;  // for the channel's publish lock
};

// What a player who holds the previous release fetches to install this one.
struct PlayerFetch {
  std::int64_t previousVersion = 0;
  std::uint64_t bytes = 0;
  std::string how;  // "with chunk reuse of the previous archive", "the whole archive: …"
};

struct ReleaseSummary {
  std::size_t files = 0;
  std::string archiveName;  // in the channel
  std::string publicKey;    // hexadecimal: the build setting that verifies the record
  std::uint64_t archiveBytes = 0;
  bool archiveReused = false;    // the same archive was there with its digest: kept
  bool archiveRepaired = false;  // a file of its name was there with other content: replaced
  bool chunkMapWritten = false;  // <sha256>.zip.chunks made anew beside it
  std::optional<PlayerFetch> playerFetch;  // none: the channel's first release
  std::vector<std::string> notes;
};

// Writes CHANNEL/<sha256>.zip, its chunk map <sha256>.zip.chunks (from 128 KiB
// on) and then CHANNEL/release.json, each whole by a
// rename, or nothing at all when the launcher would refuse the release. An
// archive of that name already there is kept only when its content has its
// digest.
Result<ReleaseSummary> publishRelease(const ReleaseOptions& options);

// The key file: a new file of mode 0600 holding the seed; never one that is
// there already. Returns the public key in hexadecimal.
Result<std::string> writeNewKey(const std::string& keyFile);

}  // namespace halvek::publish
