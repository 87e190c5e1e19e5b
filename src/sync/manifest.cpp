#include "sync/manifest.h"

#include "base/names.h"
#include "base/json_stream.h"
#include "base/path_rule.h"
#include "platform/device_name.h"

namespace halvek::sync {
namespace {

// The entries of "files", read one at a time. The digest's text goes to one
// scratch string and is kept as its bytes once the entry is whole, so the
// list never holds a digest's text.
class FileReader {
 public:
  void bind(base::Record& r, ManifestFile& file) {
    namespace key = base::manifestKey;
    current_ = &file;
    hash_.clear();
    r.field(key::path, file.Path)
        .field(key::size, file.Size)
        .field(key::hash, hash_)
        .field(key::keep, file.Keep)
        .field(key::exec, file.Exec);
  }

  // Each entry is checked as soon as it is read: the first that is not
  // acceptable drops the list, so a hostile one is never kept whole.
  bool acceptable(const ManifestFile& file) {
    // An entry that was never bound (a null element) has no path and no digest.
    if (&file != current_) return false;
    auto digest = base::Digest::fromText(hash_);
    if (!digest) return false;
    current_->Hash = *digest;
    // Read as unsigned, a negative size is beyond the limit as well.
    return base::valid(file.Path, platform::namesDevice) &&
           static_cast<std::uint64_t>(file.Size) <= base::largestClientFile;
  }

 private:
  ManifestFile* current_ = nullptr;  // the entry being read: the list's own, so not const
  std::string hash_;
};

}  // namespace

Result<Manifest> decodeManifest(platform::HttpBody& body) {
  FileReader files;
  auto manifest = base::decode<Manifest>(body, manifestReadLimit, base::Rest::ignored,
                                         [&](base::Record& r, Manifest& m) {
                                           r.field(base::manifestKey::version, m.Version)
                                               .list(
                                                   base::manifestKey::files, m.Files,
                                                   [&](base::Record& e, ManifestFile& f) { files.bind(e, f); },
                                                   [&](const ManifestFile& f) { return files.acceptable(f); });
                                         });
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
