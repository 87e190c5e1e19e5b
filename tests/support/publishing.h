// Publishing a client folder to a test mirror with the real halvek-publish tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvek::testing {

// The tool is built beside the test kit, in the build's tools folder.
std::string publishToolPath();

struct PublishFlags {
  std::vector<std::string> keep;  // glob patterns of "keep" entries
  std::vector<std::string> exec;  // glob patterns of "x" entries
};

// Writes the manifest and objects of clientFolder into mirrorClientFolder (the
// folder that a mirror serves as its base). Throws when the tool fails.
void publishClient(const std::filesystem::path& clientFolder, const std::filesystem::path& mirrorClientFolder,
                   const PublishFlags& flags = {});

// Publishes a launcher build with the tool's "launcher" verb: root (the mirror
// folder that holds "client/") gets updates/Halvek.exe and updates/ready.json.
// Forced: the version need not be the image's, nor above the one there.
// Throws when the tool fails.
void publishLauncher(const std::filesystem::path& executable, const std::filesystem::path& root,
                     std::int64_t version);
// The same feed written directly, in the record's own form, for test images
// that are no launcher builds (the tool refuses those whatever the options):
// what the launcher's self-update is to meet.
void offerLauncherFeed(const std::filesystem::path& executable, const std::filesystem::path& root,
                       std::int64_t version);

// Writes a file below a folder, making its parents; path uses "/".
void writeFile(const std::filesystem::path& folder, const std::string& path, const std::string& content);

// The files of a client that the local check accepts, without the approval,
// in a folder of their own (to publish): the fake client as Main.exe and the
// data files it requires.
void writeClientFiles(const std::filesystem::path& clientFolder);
// The same below a game root, in its client folder, with the approval beside it.
void installApprovedClient(const std::filesystem::path& gameRoot);

}  // namespace halvek::testing
