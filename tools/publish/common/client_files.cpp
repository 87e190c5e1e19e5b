/*
 * Lists the regular files of a client folder in a fixed order, or refuses the whole folder at the
 * first entry that cannot be published. clientFiles drives the work: collect walks the tree, the
 * result is sorted by path, then checkName judges each path alone and checkCaseCollisions judges
 * them all together. FoldGroups stands apart from that walk and keeps its own cache of code points
 * between calls.
 */
#include "client_files.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "base/case_fold.h"
#include "base/name_rule.h"
#include "platform/device_name.h"
#include "platform/files.h"

namespace halvek::publish {
namespace {

// The empty folder is the top level: "a.txt" stays "a.txt" there and gets no leading slash, while
// in "data" it becomes "data/a.txt".
std::string joined(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// " (to TARGET)" when the link can be read, for the operator to find the file.
std::string linkTarget(const std::string& diskPath) {
  // With an error code read_symlink does not throw, so an unreadable link only shortens the
  // message. The bytes pass through char8_t so that the path takes them as UTF-8 on every
  // platform.
  std::error_code error;
  const auto target = std::filesystem::read_symlink(std::filesystem::path(std::u8string(diskPath.begin(), diskPath.end())), error);
  if (error) return {};
  const std::u8string text = target.u8string();
  return " (to \"" + std::string(text.begin(), text.end()) + "\")";
}

// Goes depth first and appends to the one list that all levels share. After a failure the list
// holds whatever was found before it, so the caller must drop it.
Result<void> collect(const std::string& diskFolder, const std::string& relativeFolder,
                     std::vector<ClientFile>& files) {
  auto names = platform::listFolder(diskFolder);
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    std::string diskPath = diskFolder + "/" + name;
    std::string path = joined(relativeFolder, name);
    // Links are reported as links and end the walk, so the recursion cannot run in a circle
    // through one.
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
      case platform::FileType::link:
        // A link has no content of its own that a launcher could recreate;
        // publishing around it would ship an incomplete client.
        return fail("\"" + path + "\" is a symbolic link" + linkTarget(diskPath) +
                    ", which the mirrors cannot serve: put a copy of the file it leads to in its place, or remove it");
      case platform::FileType::other:
        return fail("\"" + path + "\" is a special file (a pipe, a socket or a device), neither a regular file nor a "
                    "folder: remove it from the client folder");
    }
  }
  return {};
}

// The launcher refuses the same names in a release archive; Windows cannot
// create the rest of them, and the launcher prints the paths it syncs to the
// player's terminal.
Result<void> checkName(const ClientFile& file) {
  const auto refusal = base::refuseName(file.path, platform::namesDevice);
  if (!refusal) return {};
  switch (refusal->fault) {
    case base::NameFault::notUtf8:
      return fail("refusing \"" + file.path + "\": the name is not UTF-8 text");
    case base::NameFault::controlCharacter:
      return fail("refusing \"" + file.path + "\": a control character in the name");
    case base::NameFault::windowsCharacter:
      return fail("refusing \"" + file.path + "\": Windows cannot create a name with '" + refusal->character + "'");
    // This fault has no wording of its own and takes the general message after the switch.
    case base::NameFault::pathRule:
      break;
  }
  return fail("refusing \"" + file.path + "\": not a name the launcher accepts in its client folder");
}

}  // namespace

// Gives one byte per code point, not per input byte. "a.txt" and "A.TXT" both become "A.TXT"; "é"
// and "ü" both become the single byte 0x80, which is why equal keys alone do not prove equal
// names.
std::string FoldGroups::key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (std::size_t at = 0; at < path.size();) {
    // The end starts one past the beginning, so even a stray continuation byte moves the loop
    // forward.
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
  // The byte 0x80 goes in first and stays if no ASCII character matches. Only the first sight of a
  // code point pays for up to 128 comparisons; later ones are answered from the map.
  auto [known, added] = stand_.try_emplace(std::string(codePoint), '\x80');
  if (added) {
    // The order matters: counting up meets "A" before "a", so both letters stand for "A".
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
  const auto clash = base::findNameClash(paths);
  if (!clash) return {};
  const base::ImpliedName& earlier = clash->earlier;
  const base::ImpliedName& name = clash->later;
  // Either side of the clash may be the folder, so the two are sorted by role here. The roles mean
  // something only for the kinds that pair a file with a folder; two files are reported as earlier
  // and later.
  const base::ImpliedName& file = earlier.folder ? name : earlier;
  const base::ImpliedName& folder = earlier.folder ? earlier : name;
  switch (clash->kind) {
    case base::NameClash::Kind::fileAndFolder:
      // With "a" and "a/b" both listed, the folder's path is "a" and the file that implies it is
      // "a/b".
      return fail("\"" + folder.path + "\" is listed as a file and as the folder of \"" + std::string(folder.file) +
                  "\"");
    case base::NameClash::Kind::twoFiles:
      return fail("\"" + earlier.path + "\" and \"" + name.path +
                  "\": the paths differ only in letter case, which Windows takes for one file");
    case base::NameClash::Kind::fileAndFolderByCase:
      break;
  }
  return fail("\"" + std::string(earlier.file) + "\" and \"" + std::string(name.file) + "\": the file \"" + file.path +
              "\" and the folder \"" + folder.path + "\" differ only in letter case, which Windows takes for one name");
}

Result<std::vector<ClientFile>> clientFiles(const std::string& folder) {
  auto client = platform::fileInfo(folder);
  if (!client) return fail(client.error());
  if (client->type != platform::FileType::folder) return fail(folder + ": not a folder");

  std::vector<ClientFile> files;
  if (auto collected = collect(folder, "", files); !collected) return fail(collected.error());
  // Folders add no entry themselves, so a tree of nothing but empty folders ends here too.
  if (files.empty()) return fail(folder + ": no files to publish");
  // The walk's order differs from byte order of whole paths: "a-b" sorts before "a/b", because "-"
  // is the smaller byte.
  std::ranges::sort(files, {}, &ClientFile::path);
  for (const auto& file : files) {
    if (auto checked = checkName(file); !checked) return fail(checked.error());
  }
  // These views point into the strings of files, which must not be changed or moved until the
  // check is done.
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.path);
  // The prefix is added here because checkCaseCollisions also words errors for manifests that are
  // only being read.
  if (auto checked = checkCaseCollisions(paths); !checked) return fail("refusing " + checked.error().message);
  return files;
}

}  // namespace halvek::publish
