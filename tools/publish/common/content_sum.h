// A file's SHA-256 read in pieces, so that a long read shows its progress.
#pragma once

#include <string>

#include "base/result.h"
#include "progress.h"

namespace halvek::publish {

// The digest text of a regular file's content; each piece read is added to progress.
Result<std::string> sumFile(const std::string& path, Progress& progress);

}  // namespace halvek::publish
