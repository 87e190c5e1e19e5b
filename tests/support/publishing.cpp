/*
 * Runs the publishing tool as a child process for two of its verbs and writes the remaining test
 * files straight to disk. Both tool calls go through runLauncher and turn a non-zero exit status
 * into an exception that carries the tool's error output. writeFile is the base of the direct
 * routes: the hand-made feed, the client folder and the approved install are built on it, and the
 * approval is computed from the client already written.
 */
#include "support/publishing.h"

#include <fstream>
#include <stdexcept>

#include "base/digest.h"
#include "support/launcher_process.h"

namespace halvek::testing {

namespace fs = std::filesystem;

std::string publishToolPath() {
  fs::path kit(testkitPath());
#ifdef _WIN32
  const char* name = "halvek-publish.exe";
#else
  const char* name = "halvek-publish";
#endif
  return (kit.parent_path() / "tools" / name).string();
}

void publishClient(const fs::path& clientFolder, const fs::path& mirrorClientFolder, const PublishFlags& flags) {
  std::vector<std::string> arguments{"client"};
  // Each pattern gets a flag of its own: keep = {"a", "b"} gives client --keep a --keep b. The two
  // folders follow the flags, source before destination.
  for (const auto& pattern : flags.keep) arguments.insert(arguments.end(), {"--keep", pattern});
  for (const auto& pattern : flags.exec) arguments.insert(arguments.end(), {"--exec", pattern});
  arguments.push_back(clientFolder.string());
  arguments.push_back(mirrorClientFolder.string());
  LauncherRun run = runLauncher(publishToolPath(), arguments);
  if (run.status != 0) throw std::runtime_error("halvek-publish failed: " + run.standardError);
}

void publishLauncher(const fs::path& executable, const fs::path& root, std::int64_t version) {
  // The test builds carry no VERSIONINFO of the version they are offered as.
  LauncherRun run = runLauncher(publishToolPath(), {"launcher", "--force", "--version", std::to_string(version),
                                                    executable.string(), root.string()});
  if (run.status != 0) throw std::runtime_error("halvek-publish launcher failed: " + run.standardError);
}

void offerLauncherFeed(const fs::path& executable, const fs::path& root, std::int64_t version) {
  // Read once, so the image stored and the digest in ready.json come from the same bytes.
  const std::string bytes = readFile(executable);
  writeFile(root / "updates", "Halvek.exe", bytes);
  writeFile(root / "updates", "ready.json",
            R"({"version":)" + std::to_string(version) + R"(,"sha256":")" + base::sha256Text(bytes) + "\"}");
}

void writeFile(const fs::path& folder, const std::string& path, const std::string& content) {
  // Goes through u8string so that the name is taken as UTF-8; on Windows a plain std::string would
  // be read in the active code page.
  fs::path file = folder / fs::path(std::u8string(path.begin(), path.end()));
  fs::create_directories(file.parent_path());
  // The unnamed stream closes at the end of the statement, so a caller can read or hash the file
  // at once.
  std::ofstream(file, std::ios::binary) << content;
}

void writeClientFiles(const fs::path& clientFolder) {
  writeFile(clientFolder, "Main.exe", readFile(fakeClientPath()));
  // A file made through a stream has no execute permission on POSIX; add keeps the bits already
  // there.
  fs::permissions(clientFolder / "Main.exe", fs::perms::owner_all, fs::perm_options::add);
  writeFile(clientFolder, "Data/Local/Eng/text.bmd", "text");
  writeFile(clientFolder, "Data/World1/terrain.att", "terrain");
  writeFile(clientFolder, "fonts/serif.ttf", "font");
}

void installApprovedClient(const fs::path& gameRoot) {
  writeClientFiles(gameRoot / "QarnMain");
  // Must follow writeClientFiles, as it hashes the installed Main.exe.
  writeFile(gameRoot, "approved.sha256", base::sha256Text(readFile(gameRoot / "QarnMain" / "Main.exe")));
}

}  // namespace halvek::testing
