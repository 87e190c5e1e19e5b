#include "sync/manifest.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "base/case_fold.h"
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

std::string caseTwinsText(std::string_view first, std::string_view second) {
  return std::string(invalidManifestText) + ": «" + std::string(first) + "» и «" + std::string(second) +
         "» различаются только регистром букв";
}

std::string fileAndFolderText(std::string_view file, std::string_view folder, std::string_view below) {
  return std::string(invalidManifestText) + ": файл «" + std::string(file) + "» и папка «" + std::string(folder) +
         "» файла «" + std::string(below) + "» — одно имя без учёта регистра";
}

// The path up to its n-th "/" (counting from 1).
std::string_view upToSlash(std::string_view path, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < n; ++seen) at = path.find('/', seen == 0 ? 0 : at + 1);
  return path.substr(0, at);
}

// A folded path by its hash and the file it comes from. A whole install's
// folded paths held as strings would cost more than the manifest itself
// (about 100 bytes a file); hashes are 16 bytes, and each match of two
// hashes is proven by folding both paths again.
struct FoldedHash {
  std::uint64_t hash = 0;
  std::size_t file = 0;
  auto operator<=>(const FoldedHash&) const = default;
};

std::uint64_t hashOf(std::string_view folded) { return std::hash<std::string_view>{}(folded); }

// Paths that Windows takes for one name, by simple case folding (the
// publisher's rule, and what the index's lower-case keys stand for): two
// files that differ only in letter case, or a file and the folder of
// another. Each sync would fetch both and leave one path with the other's
// content. A path listed twice as it is stays one file, its last entry the
// one that counts.
Result<void> refuseCaseTwins(const std::vector<ManifestFile>& files) {
  std::vector<FoldedHash> byHash;
  byHash.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) byHash.push_back({hashOf(base::foldCase(files[i].Path)), i});
  std::sort(byHash.begin(), byHash.end());
  for (std::size_t i = 1; i < byHash.size(); ++i) {
    if (byHash[i].hash != byHash[i - 1].hash) continue;
    const std::string& first = files[byHash[i - 1].file].Path;
    const std::string& second = files[byHash[i].file].Path;
    if (first != second && base::foldCase(first) == base::foldCase(second)) return fail(caseTwinsText(first, second));
  }
  // Folding keeps each "/", so the folders of a path fold to the parts of its folded form.
  std::unordered_set<std::uint64_t> foldersSeen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = base::foldCase(files[i].Path);
    std::size_t depth = 0;
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      ++depth;
      const std::string_view folder = std::string_view(path).substr(0, slash);
      const std::uint64_t hash = hashOf(folder);
      if (!foldersSeen.insert(hash).second) continue;
      for (auto at = std::lower_bound(byHash.begin(), byHash.end(), FoldedHash{hash, 0});
           at != byHash.end() && at->hash == hash; ++at) {
        const std::string& file = files[at->file].Path;
        if (base::foldCase(file) == folder) return fail(fileAndFolderText(file, upToSlash(files[i].Path, depth), files[i].Path));
      }
    }
  }
  return {};
}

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
  if (auto twins = refuseCaseTwins(manifest->Files); !twins) return fail(twins.error());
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
