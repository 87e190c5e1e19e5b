// A release record of the publisher's own channel read back: the release
// inside its signed bytes, the signature not checked (the tool reads what it
// wrote itself; the launcher checks the signature).
#pragma once

#include <string>

#include "base/result.h"
#include "release/release_record.h"

namespace halvek::publish {

// The release the record at the path names; an error naming the file when it
// is no record whose release can be read.
Result<release::Release> readReleaseRecord(const std::string& path);

}  // namespace halvek::publish
