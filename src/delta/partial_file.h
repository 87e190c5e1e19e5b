// A download's temporary file with what it holds so far: every byte in it is
// in the digest and counted in the progress, those taken from the disk (a
// kept part, a local copy, an old file's chunks) as reused.
#pragma once

#include <cstdint>

#include "base/digest.h"
#include "platform/files.h"

namespace halvek::delta {

struct PartialFile {
  platform::TemporaryFile file;
  base::Sha256 digest;
  std::uint64_t bytes = 0;
  std::uint64_t reused = 0;  // of bytes, those from the disk
};

}  // namespace halvek::delta
