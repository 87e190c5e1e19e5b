#include "sync/manifest.h"

#include "app/hex_digest.h"
#include "app/settings.h"
#include "json/parse.h"
#include "json/record.h"
#include "sync/mirror_request.h"
#include "sync/path_rule.h"

namespace halvek::sync {
namespace {

void readFile(json::Record& r, ManifestFile& file) {
  r.field("p", file.Path).field("s", file.Size).field("h", file.Hash).field("keep", file.Keep).field("x", file.Exec);
}

void readManifest(json::Record& r, Manifest& manifest) {
  r.field("version", manifest.Version).list("files", manifest.Files, readFile);
}

bool acceptable(const ManifestFile& file) {
  // Read as unsigned, a negative size is beyond the limit as well.
  return valid(file.Path) && app::hexDigest(file.Hash) &&
         static_cast<std::uint64_t>(file.Size) <= largestManifestFile;
}

}  // namespace

Result<Manifest> decodeManifest(platform::HttpBody& body) {
  auto document = json::parse(body, manifestReadLimit, json::Rest::ignored);
  if (!document) return fail(invalidManifestText);
  auto manifest = json::decode<Manifest>(*document, readManifest);
  if (!manifest || manifest->Files.empty()) return fail(invalidManifestText);
  for (const ManifestFile& file : manifest->Files) {
    if (!acceptable(file)) return fail(invalidManifestText);
  }
  return manifest;
}

Result<Manifest> fetchManifest() {
  auto answer = syncRequest(app::settings().manifestName);
  if (!answer) return fail(answer.error());
  if (!answer->body) return fail(invalidManifestText);
  // The body is closed when the answer goes, on every way out.
  return decodeManifest(*answer->body);
}

}  // namespace halvek::sync
