// A manifest that renames a file or folder in letter case alone, against a
// client folder whose file system folds case: the check pass finds the old
// spelling under the new one, and it is renamed in place, so that the client
// is spelled as the manifest spells it. Where the file system keeps both
// spellings apart, a path spelled otherwise is another file: nothing here
// applies, and the sync makes the new one from the old one's bytes.
#pragma once

#include <string>

#include "sync/manifest.h"

namespace halvek::sync {

// Renames each file and folder of the manifest that the client folder holds
// under another spelling, folders first. A folder two manifest paths spell
// differently, and a "keep" file, stay as they are. Nothing is reported: a
// name left as it was still reads as the manifest's where case folds.
void respellInPlace(const Manifest& manifest, const std::string& client);

}  // namespace halvek::sync
