// A small client published to test mirrors, and the checks that every fault
// and kill-point case makes of a game root afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/digest.h"
#include "support/chunk_maps.h"
#include "support/launcher_process.h"
#include "support/mirror_layout.h"
#include "support/publishing.h"

namespace halvek::testing {

namespace fs = std::filesystem;

// Manifest path to content. One large file, so that a fault can strike in the
// middle of a body, and the files that the client check requires.
using ClientFiles = std::map<std::string, std::string>;

inline std::string patterned(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
  for (auto& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

inline ClientFiles clientVersion(int version) {
  ClientFiles files{{"Main.exe", readFile(fakeClientPath())},
                    {"Data/Local/Eng/text.bmd", "text " + std::to_string(version)},
                    {"Data/World1/terrain.att", "terrain"},
                    {"Data/World1/big.map", patterned(400 << 10, version)},
                    {"fonts/Halvek Sans.ttf", patterned(300, 0)}};
  for (int i = 0; i < 6; ++i) files["Data/f" + std::to_string(i)] = patterned(20000 + i, version * 10 + i);
  return files;
}

inline void publishFiles(const ClientFiles& files, const fs::path& mirrorRoot) {
  TemporaryFolder folder;
  for (const auto& [path, content] : files) writeFile(folder.path(), path, content);
  publishClient(folder.path(), mirrorRoot / "client");
}

inline std::string objectPath(const std::string& content) {
  return std::string(mirror::baseSuffix) + mirror::objectName(base::sha256Text(content));
}

// An install folder with a copy of the test kit in it, synced from a mirror.
class KitInstall {
 public:
  KitInstall() : kit_(folder_.path() / fs::path(testkitPath()).filename()) { fs::copy_file(testkitPath(), kit_); }
  const fs::path& path() const { return folder_.path(); }
  std::string kit() const { return kit_.string(); }

  // The environment of a sync from the mirror base, and more.
  static std::map<std::string, std::string> environment(const std::string& base,
                                                        std::map<std::string, std::string> extra = {}) {
    extra["HALVEK_SYNC_BASES"] = base;
    extra["HALVEK_CA_FILE"] = testCaCertificate();
    return extra;
  }
  LauncherRun sync(const std::string& base, std::map<std::string, std::string> extra = {}) const {
    return runLauncher(kit(), {"--sync"}, environment(base, std::move(extra)));
  }

 private:
  TemporaryFolder folder_;
  fs::path kit_;
};

// A client whose large map of 3 MiB changed in 5,000 bytes at each of the
// places, both versions published on their mirrors, the new one with the
// chunk maps of its objects.
struct ChangedLargeFile {
  static constexpr const char* path = "Data/World1/large.map";
  ClientFiles oldFiles, newFiles;

  ChangedLargeFile(std::initializer_list<std::size_t> places, const fs::path& oldRoot, const fs::path& newRoot)
      : oldFiles(clientVersion(1)), newFiles(oldFiles) {
    oldFiles[path] = patterned(3 << 20, 5);
    newFiles[path] = oldFiles[path];
    for (std::size_t at : places) newFiles[path].replace(at, 5000, patterned(5000, 6));
    publishFiles(oldFiles, oldRoot);
    publishFiles(newFiles, newRoot);
    writeChunkMaps(newRoot / "client" / "o");
  }
};

// Names below the folder that a launcher's temporary files carry.
inline std::vector<std::string> temporaryFilesBelow(const fs::path& folder) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".halvek-")) found.push_back(entry.path().string());
  }
  return found;
}

// Every client file is, whole, one of the versions given (the first one's
// paths are checked); with requirePresent none may be missing.
inline void expectClientIsOneOf(const fs::path& gameRoot, const std::vector<const ClientFiles*>& versions,
                                bool requirePresent = false) {
  const fs::path client = gameRoot / "QarnMain";
  for (const auto& [path, content] : *versions.front()) {
    const fs::path file = client / fs::path(path);
    if (!fs::exists(file)) {
      EXPECT_FALSE(requirePresent) << path << " is missing";
      continue;
    }
    std::string found = readFile(file);
    bool known = false;
    for (const ClientFiles* version : versions) {
      auto it = version->find(path);
      known = known || (it != version->end() && it->second == found);
    }
    EXPECT_TRUE(known) << path << " holds " << found.size() << " bytes of no published version";
  }
}

}  // namespace halvek::testing
