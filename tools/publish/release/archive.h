// The release archive: a ZIP file whose bytes depend only on the client's
// files, so that publishing the same client again gives the same archive and
// so the same digest.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "common/client_files.h"
#include "common/progress.h"

namespace halvek::publish {

// Writes one entry per file, in the given order, to path (replacing what is
// there): fixed time stamps, Unix host with mode 0644, each entry stored or
// deflated, whichever is smaller. Progress counts the files' bytes read.
Result<void> writeArchive(const std::vector<ClientFile>& files, const std::string& path, Progress& progress);

}  // namespace halvek::publish
