// The names and limits that several layers, or the launcher and the publisher,
// must agree on. Each is written here once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvek::base {

// Internal switches with which the launcher starts itself.
inline constexpr std::string_view updatedSwitch = "--updated";  // started by a self-update
inline constexpr std::string_view movedSwitch = "--moved=";     // started by a relocation; the old path follows

// The launcher's folder below the user cache folder: game root, release files, window profile.
inline constexpr std::string_view cacheFolderName = "Halvek";
// The browser window's profile, below the launcher's cache folder.
inline constexpr std::string_view windowProfileFolderName = "window";

// The game root's contents.
inline constexpr std::string_view clientFolderName = "QarnMain";
inline constexpr std::string_view clientExecutableName = "Main.exe";
inline constexpr std::string_view indexFileName = "sync-index.json";
inline constexpr std::string_view approvalFileName = "approved.sha256";

// The game's connect server listens on this port, fixed by the game's protocol.
inline constexpr unsigned short gameServerPort = 44406;

// The largest file a manifest may list, and so the largest object a mirror may serve.
inline constexpr std::uint64_t largestClientFile = 8'589'934'592;  // 8 GiB

// The manifest's keys, read by the sync and written by the publisher.
namespace manifestKey {
inline constexpr std::string_view version = "version";
inline constexpr std::string_view files = "files";
inline constexpr std::string_view path = "p";
inline constexpr std::string_view size = "s";
inline constexpr std::string_view hash = "h";
inline constexpr std::string_view keep = "keep";
inline constexpr std::string_view exec = "x";
}  // namespace manifestKey

// Where a mirror keeps its objects, below its base: "o/" and the content's digest.
inline constexpr std::string_view objectFolderName = "o";
// An object's name below a mirror's base.
inline std::string objectName(std::string_view digestText) {
  return std::string(objectFolderName) + "/" + std::string(digestText);
}
// A large object's (or a release archive's) chunk map is stored beside it
// under its name and this suffix.
inline constexpr std::string_view chunkMapSuffix = ".chunks";

// A release channel: the signed record of the current release, and each
// release's archive named by the digest of its content.
inline constexpr std::string_view releaseRecordName = "release.json";
inline constexpr std::string_view archiveSuffix = ".zip";
inline std::string archiveName(std::string_view digestText) {
  return std::string(digestText) + std::string(archiveSuffix);
}

// Where the launcher's own builds are published, beside each mirror's client folder.
inline constexpr std::string_view updatesFolderName = "updates";

}  // namespace halvek::base
