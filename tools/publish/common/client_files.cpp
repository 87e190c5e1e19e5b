#include "client_files.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/case_fold.h"
#include "base/path_rule.h"
#include "platform/device_name.h"
#include "platform/files.h"

namespace halvek::publish {
namespace {

std::string joined(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

Result<void> collect(const std::string& diskFolder, const std::string& relativeFolder,
                     std::vector<ClientFile>& files) {
  auto names = platform::listFolder(diskFolder);
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    std::string diskPath = diskFolder + "/" + name;
    std::string path = joined(relativeFolder, name);
    auto info = platform::linkInfo(diskPath);
    if (!info) return fail(info.error());
    switch (info->type) {
      case platform::FileType::regular:
        files.push_back({.path = path, .diskPath = diskPath, .size = info->size, .digest = {}});
        break;
      case platform::FileType::folder:
        if (auto inner = collect(diskPath, path, files); !inner) return inner;
        break;
      case platform::FileType::missing:
        break;  // gone since the listing
      default:
        // A link or a device has no content of its own that a launcher could
        // recreate; publishing around it would ship an incomplete client.
        return fail("\"" + path + "\" is neither a regular file nor a folder");
    }
  }
  return {};
}

bool jsonText(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Windows cannot create a name holding one of these or a control character.
// The launcher's own rule lets the rest of them through, so the publisher
// stops them: a Windows client could never sync such a manifest, and the
// launcher prints the paths it syncs to the player's terminal.
constexpr std::string_view windowsForbidden = "<>:\"|?*";

bool controlCharacter(unsigned char c) { return c < 0x20 || c == 0x7F; }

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

Result<void> checkName(const ClientFile& file) {
  if (!jsonText(file.path)) return fail("refusing \"" + file.path + "\": the name is not UTF-8 text");
  if (hasC1Control(file.path)) return fail("refusing \"" + file.path + "\": a control character in the name");
  for (char c : file.path) {
    if (controlCharacter(static_cast<unsigned char>(c))) {
      return fail("refusing \"" + file.path + "\": a control character in the name");
    }
    if (windowsForbidden.contains(c)) {
      return fail("refusing \"" + file.path + "\": Windows cannot create a name with '" + c + "'");
    }
  }
  if (!base::valid(file.path, platform::namesDevice)) {
    return fail("refusing \"" + file.path + "\": not a name the launcher accepts in its client folder");
  }
  return {};
}

// A name the manifest implies: a file's path or a folder above one.
struct ImpliedName {
  std::string path;
  bool folder = false;
  std::string_view file;  // the file, or the first file below the folder
};

}  // namespace

std::string FoldGroups::key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = at + 1;
    while (end < path.size() && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) ++end;
    key += stands(path.substr(at, end - at));
    at = end;
  }
  return key;
}

// Each code point stands for the first ASCII character it folds equal to, and
// one that has none for a byte no ASCII character is.
char FoldGroups::stands(std::string_view codePoint) {
  auto [known, added] = stand_.try_emplace(std::string(codePoint), '\x80');
  if (added) {
    for (int c = 0; c < 0x80; ++c) {
      const char ascii = static_cast<char>(c);
      if (base::equalFold(codePoint, std::string_view(&ascii, 1))) {
        known->second = ascii;
        break;
      }
    }
  }
  return known->second;
}

Result<void> checkCaseCollisions(const std::vector<std::string_view>& paths) {
  FoldGroups fold;
  std::map<std::string, std::vector<ImpliedName>> groups;
  std::set<std::string> folders;
  auto add = [&](ImpliedName name) -> Result<void> {
    auto& group = groups[fold.key(name.path)];
    for (const auto& earlier : group) {
      if ((earlier.folder && name.folder) || !base::equalFold(earlier.path, name.path)) continue;
      if (earlier.path == name.path && earlier.folder != name.folder) {
        const ImpliedName& folder = earlier.folder ? earlier : name;
        return fail("\"" + folder.path + "\" is listed as a file and as the folder of \"" + std::string(folder.file) +
                    "\"");
      }
      if (!earlier.folder && !name.folder) {
        return fail("\"" + earlier.path + "\" and \"" + name.path +
                    "\": the paths differ only in letter case, which Windows takes for one file");
      }
      const ImpliedName& file = earlier.folder ? name : earlier;
      const ImpliedName& folder = earlier.folder ? earlier : name;
      return fail("\"" + std::string(earlier.file) + "\" and \"" + std::string(name.file) +
                  "\": the file \"" + file.path + "\" and the folder \"" + folder.path +
                  "\" differ only in letter case, which Windows takes for one name");
    }
    group.push_back(std::move(name));
    return {};
  };
  for (std::string_view path : paths) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      std::string folder(path.substr(0, slash));
      if (!folders.insert(folder).second) continue;
      if (auto added = add({.path = std::move(folder), .folder = true, .file = path}); !added) return added;
    }
    if (auto added = add({.path = std::string(path), .folder = false, .file = path}); !added) return added;
  }
  return {};
}

Result<std::vector<ClientFile>> clientFiles(const std::string& folder) {
  auto client = platform::fileInfo(folder);
  if (!client) return fail(client.error());
  if (client->type != platform::FileType::folder) return fail(folder + ": not a folder");

  std::vector<ClientFile> files;
  if (auto collected = collect(folder, "", files); !collected) return fail(collected.error());
  if (files.empty()) return fail(folder + ": no files to publish");
  std::ranges::sort(files, {}, &ClientFile::path);
  for (const auto& file : files) {
    if (auto checked = checkName(file); !checked) return fail(checked.error());
  }
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.path);
  if (auto checked = checkCaseCollisions(paths); !checked) return fail("refusing " + checked.error().message);
  return files;
}

}  // namespace halvek::publish
