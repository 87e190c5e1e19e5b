#include "sync/manifest.h"

#include "base/hex.h"
#include "base/names.h"
#include "base/json_parse.h"
#include "base/json_record.h"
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

void readManifest(base::Record& r, Manifest& manifest) {
  r.field(base::manifestKey::version, manifest.Version).list(base::manifestKey::files, manifest.Files, readFile);
}

bool acceptable(const ManifestFile& file) {
  // Read as unsigned, a negative size is beyond the limit as well.
  return base::valid(file.Path, platform::namesDevice) && base::hexDigest(file.Hash) &&
         static_cast<std::uint64_t>(file.Size) <= base::largestClientFile;
}

}  // namespace

Result<Manifest> decodeManifest(platform::HttpBody& body) {
  auto document = base::parse(body, manifestReadLimit, base::Rest::ignored);
  if (!document) return fail(invalidManifestText);
  auto manifest = base::decode<Manifest>(*document, readManifest);
  if (!manifest || manifest->Files.empty()) return fail(invalidManifestText);
  for (const ManifestFile& file : manifest->Files) {
    if (!acceptable(file)) return fail(invalidManifestText);
  }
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
