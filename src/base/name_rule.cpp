#include "base/name_rule.h"

#include <map>
#include <set>

#include "base/case_fold.h"
#include "base/json_write.h"

namespace halvek::base {
namespace {

// Windows cannot create a name holding one of these (or "\\", which the path
// rule takes for a separator it refuses).
constexpr std::string_view windowsForbidden = "<>:\"|?*";

bool controlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
bool hasC1Control(std::string_view path) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (static_cast<unsigned char>(path[i]) == 0xC2 && static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(path[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<NameRefusal> refuseName(std::string_view path, DeviceQuery namesDevice) {
  if (!wellFormedUtf8(path)) return NameRefusal{NameFault::notUtf8};
  for (char c : path) {
    if (controlByte(static_cast<unsigned char>(c))) return NameRefusal{NameFault::controlCharacter};
  }
  if (hasC1Control(path)) return NameRefusal{NameFault::controlCharacter};
  if (const auto at = path.find_first_of(windowsForbidden); at != std::string_view::npos) {
    return NameRefusal{NameFault::windowsCharacter, path[at]};
  }
  if (!valid(path, namesDevice)) return NameRefusal{NameFault::pathRule};
  return std::nullopt;
}

std::optional<NameClash> findNameClash(const std::vector<std::string_view>& files) {
  // Texts equal under case folding have one folded form; a group is still
  // compared with equalFold, which decides.
  std::map<std::string, std::vector<ImpliedName>> groups;
  std::set<std::string, std::less<>> folders;
  auto add = [&](ImpliedName name) -> std::optional<NameClash> {
    auto& group = groups[foldCase(name.path)];
    for (const auto& earlier : group) {
      if ((earlier.folder && name.folder) || !equalFold(earlier.path, name.path)) continue;
      NameClash::Kind kind = NameClash::Kind::fileAndFolderByCase;
      if (earlier.path == name.path && earlier.folder != name.folder) {
        kind = NameClash::Kind::fileAndFolder;
      } else if (!earlier.folder && !name.folder) {
        kind = NameClash::Kind::twoFiles;
      }
      return NameClash{kind, earlier, std::move(name)};
    }
    group.push_back(std::move(name));
    return std::nullopt;
  };
  for (std::string_view path : files) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      std::string folder(path.substr(0, slash));
      if (!folders.insert(folder).second) continue;
      if (auto clash = add({.path = std::move(folder), .folder = true, .file = path})) return clash;
    }
    if (auto clash = add({.path = std::string(path), .folder = false, .file = path})) return clash;
  }
  return std::nullopt;
}

}  // namespace halvek::base
