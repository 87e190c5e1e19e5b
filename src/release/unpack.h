// The strict unpack of a release archive into an empty session folder: only
// regular files, only names the publisher's name rule accepts (none that
// Windows takes for another), no links, bounded entry count and total size,
// exact sizes, and the record's executable among them.
#pragma once

#include <string>

#include "base/result.h"

namespace halvek::release {

// entry is the record's executable, "/"-separated; destination exists and is
// empty. An archive whose central directory breaks a rule is refused before
// anything is written; files written before a later failure stay where they are.
Result<void> unpack(const std::string& archive, const std::string& destination, const std::string& entry);

}  // namespace halvek::release
