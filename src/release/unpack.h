// The strict unpack of a release archive into an empty session folder: only
// regular files, only names the path rule accepts, no links, bounded entry
// count and total size, exact sizes, and the record's executable among them.
#pragma once

#include <string>

#include "base/result.h"

namespace halvek::release {

// entry is the record's executable, "/"-separated; destination exists and is
// empty. Files written before a failure stay where they are.
Result<void> unpack(const std::string& archive, const std::string& destination, const std::string& entry);

}  // namespace halvek::release
