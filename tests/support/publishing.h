// Publishing a client folder to a test mirror with the real halvek-publish tool.
#pragma once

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

// Writes a file below a folder, making its parents; path uses "/".
void writeFile(const std::filesystem::path& folder, const std::string& path, const std::string& content);

}  // namespace halvek::testing
