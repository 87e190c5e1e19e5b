#include "publish.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "glob.h"
#include "platform/files.h"
#include "base/case_fold.h"
#include "base/digest.h"
#include "base/names.h"
#include "base/path_rule.h"
#include "platform/device_name.h"

namespace halvek::publish {
namespace {

// The launcher refuses a manifest entry above this size.
// Mirrors are read by a web server running as another user.
constexpr unsigned publishedMode = 0644;
constexpr unsigned publishedFolderMode = 0755;
constexpr std::string_view temporaryPrefix = ".halvek-";

struct ClientFile {
  std::string path;      // relative, "/" separated, as the manifest writes it
  std::string diskPath;  // where it is read from
  std::int64_t size = 0;
  std::string digest;
};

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

Result<void> check(const ClientFile& file) {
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
  if (static_cast<std::uint64_t>(file.size) > base::largestClientFile) return fail("refusing \"" + file.path + "\": larger than 8 GiB");
  return {};
}

// A name the manifest implies: a file's path or a folder above one.
struct ImpliedName {
  std::string path;
  bool folder = false;
  std::string_view file;  // the file, or the first file below the folder
};

// Names are compared only within a group that folding cannot split. The
// launcher's comparison matches code point for code point, so each code point
// stands for the first ASCII character it folds equal to, and one that has none
// for a byte no ASCII character is; equal folds then have equal keys.
class FoldGroups {
 public:
  std::string key(std::string_view path) {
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

 private:
  char stands(std::string_view codePoint) {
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

  std::map<std::string, char, std::less<>> stand_;
};

// Windows keeps one file for names that differ only in letter case, so a client
// holding both never matches the manifest there. Folders that differ so merge
// into one on Windows and are let through; a file and a folder cannot.
Result<void> checkCaseCollisions(const std::vector<ClientFile>& files) {
  FoldGroups fold;
  std::map<std::string, std::vector<ImpliedName>> groups;
  std::set<std::string> folders;
  auto add = [&](ImpliedName name) -> Result<void> {
    auto& group = groups[fold.key(name.path)];
    for (const auto& earlier : group) {
      if ((earlier.folder && name.folder) || !base::equalFold(earlier.path, name.path)) continue;
      if (!earlier.folder && !name.folder) {
        return fail("refusing \"" + earlier.path + "\" and \"" + name.path +
                    "\": the paths differ only in letter case, which Windows takes for one file");
      }
      const ImpliedName& file = earlier.folder ? name : earlier;
      const ImpliedName& folder = earlier.folder ? earlier : name;
      return fail("refusing \"" + std::string(earlier.file) + "\" and \"" + std::string(name.file) +
                  "\": the file \"" + file.path + "\" and the folder \"" + folder.path +
                  "\" differ only in letter case, which Windows takes for one name");
    }
    group.push_back(std::move(name));
    return {};
  };
  for (const auto& file : files) {
    for (std::size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
      std::string folder = file.path.substr(0, slash);
      if (!folders.insert(folder).second) continue;
      if (auto added = add({.path = std::move(folder), .folder = true, .file = file.path}); !added) return added;
    }
    if (auto added = add({.path = file.path, .folder = false, .file = file.path}); !added) return added;
  }
  return {};
}

bool anyMatch(const std::vector<std::string>& patterns, std::string_view path) {
  return std::ranges::any_of(patterns, [&](const std::string& pattern) { return globMatch(pattern, path); });
}

// Copies the file into the object folder, proving on the way that it still
// holds the content that was summed.
Result<void> writeObject(const ClientFile& file, const std::string& objectFolder) {
  auto input = platform::InputFile::open(file.diskPath);
  if (!input) return fail(input.error());
  auto output = platform::TemporaryFile::create(objectFolder, temporaryPrefix);
  if (!output) return fail(output.error());
  base::Sha256 digest;
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::int64_t copied = 0;
  for (;;) {
    auto n = input->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    std::span<const std::uint8_t> chunk(buffer.data(), *n);
    if (auto written = output->write(chunk); !written) return written;
    digest.update(chunk);
    copied += static_cast<std::int64_t>(*n);
  }
  // The file is read twice, once by publish for its digest and once here, so an edit in between
  // shows as another length or digest. Returning here leaves the copy uncommitted, and no object
  // gets a name that its content does not match.
  if (copied != file.size || digest.finish() != file.digest) {
    return fail("\"" + file.path + "\" changed while it was published");
  }
  if (auto closed = output->close(); !closed) return closed;
  // Set before the rename, so the web server's user can read the object from the moment its name
  // appears.
  if (auto mode = output->setMode(publishedMode); !mode) return mode;
  return output->commitAs(objectFolder + "/" + file.digest);
}

// An object already there from an earlier run is kept: its name is its digest,
// and it was put in place whole by a rename.
Result<bool> objectPresent(const std::string& objectPath, std::int64_t size) {
  auto info = platform::fileInfo(objectPath);
  if (!info) return fail(info.error());
  return info->type == platform::FileType::regular && info->size == size;
}

std::string manifestText(const PublishOptions& options, const std::vector<ClientFile>& files) {
  namespace key = base::manifestKey;
  // Started as an array so that an empty list is written as [] and not null. The ordered type
  // keeps keys in the order they are added, which puts the version before the files.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& file : files) {
    list.push_back({
        {key::path, file.path},
        {key::size, file.size},
        {key::hash, file.digest},
        {key::keep, anyMatch(options.keepPatterns, file.path)},
        {key::exec, anyMatch(options.execPatterns, file.path)},
    });
  }
  nlohmann::ordered_json manifest;
  manifest[key::version] = options.version;
  manifest[key::files] = std::move(list);
  return manifest.dump();
}

Result<void> writeManifest(const std::string& folder, const std::string& name, const std::string& text) {
  auto output = platform::TemporaryFile::create(folder, temporaryPrefix);
  if (!output) return fail(output.error());
  if (auto written = output->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); !written) {
    return written;
  }
  if (auto closed = output->close(); !closed) return closed;
  if (auto mode = output->setMode(publishedMode); !mode) return mode;
  return output->commitAs(folder + "/" + name);
}

}  // namespace

Result<PublishSummary> publish(const PublishOptions& options) {
  auto client = platform::fileInfo(options.clientFolder);
  if (!client) return fail(client.error());
  if (client->type != platform::FileType::folder) return fail(options.clientFolder + ": not a folder");

  std::vector<ClientFile> files;
  if (auto collected = collect(options.clientFolder, "", files); !collected) return fail(collected.error());
  if (files.empty()) return fail(options.clientFolder + ": no files to publish");
  std::ranges::sort(files, {}, &ClientFile::path);
  for (const auto& file : files) {
    if (auto checked = check(file); !checked) return fail(checked.error());
  }
  if (auto checked = checkCaseCollisions(files); !checked) return fail(checked.error());

  std::string objectFolder = options.outFolder + "/" + std::string(base::objectFolderName);
  if (auto made = platform::createFolders(objectFolder, publishedFolderMode); !made) return fail(made.error());

  PublishSummary summary{.files = files.size()};
  std::set<std::string> handled;
  for (auto& file : files) {
    auto digest = platform::sum(file.diskPath);
    if (!digest) return fail(digest.error());
    file.digest = std::move(*digest);
    if (!handled.insert(file.digest).second) continue;
    ++summary.objects;
    auto present = objectPresent(objectFolder + "/" + file.digest, file.size);
    if (!present) return fail(present.error());
    if (*present) continue;
    if (auto written = writeObject(file, objectFolder); !written) return fail(written.error());
    ++summary.newObjects;
  }

  if (auto written = writeManifest(options.outFolder, options.manifestName, manifestText(options, files));
      !written) {
    return fail(written.error());
  }
  return summary;
}

}  // namespace halvek::publish
