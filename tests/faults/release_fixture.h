// Releases published to a test channel for the release-mode fault tests, and
// the checks that every case makes of a release folder afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/digest.h"
#include "control/ui_launcher.h"
#include "fault_client.h"
#include "release/release_record.h"
#include "support/mirror_process.h"
#include "support/release_signing.h"
#include "support/zip_writing.h"

namespace halvek::testing {

// One published release: its archive, large enough for a fault to strike in
// the middle of its body, and the exact installed.json that installing it writes.
struct ReleaseVersion {
  std::string archive;
  std::string digest;
  std::string installed;
};

inline ReleaseVersion releaseVersion(std::int64_t version) {
  std::vector<ZipMember> members = clientArchiveMembers("Game");
  members.push_back({"Game/Data/World1/big.map", patterned(600 << 10, static_cast<int>(version))});
  for (int i = 0; i < 4; ++i) members.push_back({"Game/Data/f" + std::to_string(i), patterned(5000, i)});
  ReleaseVersion release{.archive = storedZip(members)};
  release.digest = base::sha256Text(release.archive);
  const std::string news = "Сезон " + std::to_string(version);
  auto installed = release::encodeRelease(
      {.Version = version, .SHA256 = release.digest, .Entry = "Game/Main.exe", .News = news});
  release.installed = installed.value();
  return release;
}

// The channel "/channel/" of the mirror offers this release.
inline void publishRelease(const ReleaseVersion& release, const MirrorProcess& mirror) {
  writeFile(mirror.root(), "channel/" + release.digest + ".zip", release.archive);
  auto message = release::decodeRelease(release.installed).value();
  writeFile(mirror.root(), "channel/release.json",
            signedRecord(releaseMessage(message.Version, message.SHA256, message.Entry, message.News)));
}

inline UiStart releaseStart(const MirrorProcess& mirror) {
  UiStart start{.environment = {{"HALVEK_PERSONAL", "no"},
                                {"HALVEK_RELEASE_CHANNEL", mirror.url("/channel/")},
                                {"HALVEK_RELEASE_KEY", std::string(testReleaseKey)},
                                {"HALVEK_GAME_SERVER", "127.0.0.152"}},
                .inInstallFolder = false};
#ifndef _WIN32
  start.environment["HALVEK_CA_FILE"] = testCaCertificate();
#endif
  return start;
}

// What an install keeps only while it runs.
inline std::set<std::string> sessionNames(const std::filesystem::path& folder) {
  std::set<std::string> found;
  if (!std::filesystem::exists(folder)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    for (const char* prefix : {"lock-", "patch-", "state-", "client-"}) {
      if (name.starts_with(prefix)) found.insert(name);
    }
  }
  return found;
}

// The archive under its final name is absent or whole.
inline void expectArchiveAbsentOrWhole(const std::filesystem::path& folder, const ReleaseVersion& release) {
  const std::filesystem::path file = folder / (release.digest + ".zip");
  if (std::filesystem::exists(file)) {
    EXPECT_TRUE(readFile(file) == release.archive) << file << " is damaged";
  }
}

}  // namespace halvek::testing
