#include "sync/case_spelling.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/case_fold.h"
#include "platform/files.h"
#include "sync/object_download.h"

namespace halvek::sync {
namespace {

// Whether the client folder's file system finds a name whatever its case:
// the folder's own name with every ASCII letter's case turned finds it too.
bool foldsCase(const std::string& client) {
  const auto cut = client.find_last_of("/\\");
  std::string turned = client;
  bool letters = false;
  for (std::size_t i = cut == std::string::npos ? 0 : cut + 1; i < turned.size(); ++i) {
    char& c = turned[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 0x20);
      letters = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 0x20);
      letters = true;
    }
  }
  auto found = platform::fileInfo(turned);
  return letters && found && found->type == platform::FileType::folder;
}

struct Spelling {
  std::string path;  // as the manifest spells it, "/"-separated below the client folder
  bool agreed = true;  // every manifest path spells it so
};

class Respelling {
 public:
  explicit Respelling(const std::string& client) : client_(client) {}

  // The name at the path, spelled as the path spells it, when the folder
  // holds it under another spelling and the file system finds it as the type.
  void respell(const std::string& path, platform::FileType type) {
    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::string>& names = namesIn(parent);
    if (std::ranges::find(names, name) != names.end()) return;
    auto other = std::ranges::find_if(names, [&](const std::string& n) { return base::equalFold(n, name); });
    if (other == names.end()) return;
    auto found = platform::fileInfo(placeOf(client_, path));
    if (!found || found->type != type) return;
    const std::string from = placeOf(client_, parent.empty() ? *other : parent + "/" + *other);
    if (platform::renameLetterCase(from, placeOf(client_, path))) *other = name;
  }

 private:
  std::vector<std::string>& namesIn(const std::string& folder) {
    auto [it, fresh] = listings_.try_emplace(folder);
    if (fresh) {
      if (auto names = platform::listFolder(folder.empty() ? client_ : placeOf(client_, folder))) {
        it->second = std::move(*names);
      }
    }
    return it->second;
  }

  const std::string& client_;
  std::map<std::string, std::vector<std::string>> listings_;  // by the manifest's spelling
};

}  // namespace

void respellInPlace(const Manifest& manifest, const std::string& client) {
  if (!foldsCase(client)) return;
  // Each folder by its folded path, with the depth first, so that a parent
  // is renamed before what is in it is looked for.
  std::map<std::pair<std::size_t, std::string>, Spelling> folders;
  for (const ManifestFile& file : manifest.Files) {
    std::size_t depth = 0;
    for (auto slash = file.Path.find('/'); slash != std::string::npos; slash = file.Path.find('/', slash + 1)) {
      std::string folder = file.Path.substr(0, slash);
      auto [it, added] = folders.try_emplace({++depth, base::foldCase(folder)}, Spelling{folder});
      if (!added && it->second.path != folder) it->second.agreed = false;
    }
  }
  Respelling respelling(client);
  for (const auto& [key, spelling] : folders) {
    if (spelling.agreed) respelling.respell(spelling.path, platform::FileType::folder);
  }
  for (const ManifestFile& file : manifest.Files) {
    if (!file.Keep) respelling.respell(file.Path, platform::FileType::regular);
  }
}

}  // namespace halvek::sync
