// The client manifest: every file of the game client with its size, digest and
// flags, fetched from the mirrors and refused as a whole unless every entry is
// safe to act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/result.h"
#include "platform/https.h"
#include "sync/mirror_client.h"

namespace halvek::sync {

struct ManifestFile {
  std::string Path;  // "p": relative to the client folder, "/"-separated, passes valid
  std::int64_t Size = 0;  // "s": bytes, 0 to 8 GiB
  base::Digest Hash;  // "h": SHA-256 of the content, written as 64 lowercase hex
  bool Keep = false;  // "keep": once present, never compared or replaced
  bool Exec = false;  // "x": made executable when downloaded
};

struct Manifest {
  std::int64_t Version = 0;         // "version": only goes up (sync/synced_version.h); 0: none
  std::vector<ManifestFile> Files;  // "files": in the order the sync examines them
};

inline constexpr const char* invalidManifestText = "Неверный список файлов";
inline constexpr std::size_t manifestReadLimit = 32 * 1024 * 1024;

// Decodes the first JSON value of a body (anything after it is ignored) and
// checks every entry. Any failure, a read error of the body included, is
// invalidManifestText.
Result<Manifest> decodeManifest(platform::HttpBody& body);

// The manifest named in the client's config, from the first mirror that has it.
// A failed request's error is passed up unchanged.
Result<Manifest> fetchManifest(MirrorClient& mirrors);

}  // namespace halvek::sync
