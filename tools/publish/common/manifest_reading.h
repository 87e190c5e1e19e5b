// A published manifest read back as the launcher reads it.
#pragma once

#include <string>

#include "base/result.h"
#include "sync/manifest.h"

namespace halvek::publish {

// A manifest file read under the launcher's own decoding and rules; when it
// refuses the file, the error says why as far as the file shows it.
Result<sync::Manifest> readManifest(const std::string& path);

}  // namespace halvek::publish
