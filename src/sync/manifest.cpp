#include "sync/manifest.h"

#include "base/hex.h"
#include "base/names.h"
#include "base/json_stream.h"
#include "base/path_rule.h"
#include "platform/device_name.h"

namespace halvek::sync {
namespace {

void readFile(base::Record& r, ManifestFile& file) {
  namespace key = base::manifestKey;
  r.field(key::path, file.Path)
      .field(key::size, file.Size)
      .field(key::hash, file.Hash)
      .field(key::keep, file.Keep)
      .field(key::exec, file.Exec);
}

bool acceptable(const ManifestFile& file) {
  // Read as unsigned, a negative size is beyond the limit as well.
  return base::valid(file.Path, platform::namesDevice) && base::hexDigest(file.Hash) &&
         static_cast<std::uint64_t>(file.Size) <= base::largestClientFile;
}

// Each entry is checked as it is read: the first that is not acceptable drops
// the list, so a hostile one is never kept whole.
void readManifest(base::Record& r, Manifest& manifest) {
  r.field(base::manifestKey::version, manifest.Version)
      .list(base::manifestKey::files, manifest.Files, readFile, acceptable);
}

}  // namespace

Result<Manifest> decodeManifest(platform::HttpBody& body) {
  auto manifest = base::decode<Manifest>(body, manifestReadLimit, base::Rest::ignored, readManifest);
  if (!manifest || manifest->Files.empty()) return fail(invalidManifestText);
  return manifest;
}

Result<Manifest> fetchManifest(MirrorClient& mirrors) {
  auto answer = mirrors.request(mirrors.config().manifestName);
  if (!answer) return fail(answer.error());
  if (!answer->body) return fail(invalidManifestText);
  // The body is closed when the answer goes, on every way out.
  return decodeManifest(*answer->body);
}

}  // namespace halvek::sync
