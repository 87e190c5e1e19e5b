// The strict unpack of a release archive into an empty session folder: only
// regular files, only names the publisher's name rule accepts (none that
// Windows takes for another), no links, bounded entry count and total size,
// exact sizes, and the record's executable among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace halvek::release {

// How the files are written: the outcome is the same either way.
struct UnpackOptions {
  unsigned workers = 0;  // threads that write files at once; 0: by the machine, at most 4
  // Below either, one thread writes everything: small archives are not worth the threads.
  std::size_t threadsFromFiles = 16;
  std::uint64_t threadsFromBytes = 4 * 1024 * 1024;
};

// entry is the record's executable, "/"-separated; destination exists and is
// empty. An archive whose central directory breaks a rule is refused before
// anything is written; files written before a later failure stay where they are.
Result<void> unpack(const std::string& archive, const std::string& destination, const std::string& entry,
                    const UnpackOptions& options = {});

}  // namespace halvek::release
