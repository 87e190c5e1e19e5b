// One client file fetched by its digest, proven while it streams, and put in
// place with one rename: the target is always the old content or the complete,
// verified new one.
#pragma once

#include <string>

#include "base/progress_sink.h"
#include "base/result.h"
#include "platform/files.h"
#include "sync/manifest.h"
#include "sync/mirror_client.h"
#include "sync/reuse.h"

namespace halvek::sync {

// "Файл %s повреждён при загрузке"
std::string damagedText(const std::string& manifestPath);

// The place of a manifest path inside a folder, in the system's own separators.
std::string placeOf(const std::string& folder, const std::string& manifestPath);
// The folder a manifest path's file is in, as placeOf writes it.
std::string folderOf(const std::string& clientFolder, std::string_view manifestPath);

// Downloads "o/" + Hash into clientFolder/Path, or copies it from a client
// file of the same content, or continues a temporary file an earlier run left.
// On failure the target is as it was (missing parent folders may have been
// made); the temporary file remains only when the answer broke off, for a
// later run to continue. Every byte received, copied or kept is counted into
// progress as it is written or kept.
Result<void> download(MirrorClient& mirrors, base::ProgressSink& progress, const std::string& clientFolder,
                      const ManifestFile& file, const Reuse& reuse = {});

// A proven object that waits for its rename: the temporary file, closed and
// in its mode, beside the target.
struct VerifiedObject {
  platform::TemporaryFile file;
  std::string target;
};

// download up to the rename, the temporary file closed through the group: it
// may be renamed over the target once the group has flushed it. On failure,
// as download's.
Result<VerifiedObject> fetchVerified(MirrorClient& mirrors, base::ProgressSink& progress,
                                     const std::string& clientFolder, const ManifestFile& file,
                                     platform::DurableGroup& group, const Reuse& reuse);

}  // namespace halvek::sync
