// The space left on the disk that holds a folder, for a verb that is about to
// write many bytes there to say beforehand whether they fit.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace halvek::platform {

// Bytes this user may still write on the folder's file system.
Result<std::uint64_t> freeBytes(const std::string& folder);

}  // namespace halvek::platform
