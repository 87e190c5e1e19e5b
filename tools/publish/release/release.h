// Publishing a signed release: the client folder as one ZIP archive named by
// its digest, and the record that names it, signed with the publisher's key.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace halvek::publish {

struct ReleaseOptions {
  std::string keyFile;  // written by keygen
  std::string clientFolder;
  std::string channel;  // the folder the release channel serves
  std::int64_t version = 0;
  std::string entry;
  std::string news;
};

struct ReleaseSummary {
  std::size_t files = 0;
  std::string archiveName;  // in the channel
  std::string publicKey;    // hexadecimal: the build setting that verifies the record
};

// Writes CHANNEL/<sha256>.zip and then CHANNEL/release.json, each whole by a
// rename, or nothing at all when the launcher would refuse the release.
Result<ReleaseSummary> publishRelease(const ReleaseOptions& options);

// The key file: a new file of mode 0600 holding the seed; never one that is
// there already. Returns the public key in hexadecimal.
Result<std::string> writeNewKey(const std::string& keyFile);

}  // namespace halvek::publish
