/*
 * Gives tests the paths of the built programs and fixtures, and runs those programs with a
 * controlled environment and captured output. A run makes a temporary folder for the two output
 * streams, sets the environment on this process for the child to inherit, starts the child, puts
 * the variables back and waits. The environment belongs to the whole process, so starts must not
 * overlap with other threads that use it.
 */
#include "support/launcher_process.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/environment.h"
#include "platform/process.h"

namespace halvek::testing {
namespace {

// Build paths are Unix paths; under wine they are reached through drive Z:.
std::string hostPath(std::string path) {
#ifdef _WIN32
  if (path.starts_with("/")) path = "Z:" + path;
#endif
  return path;
}

// Cleared before every start, so that a child sees one of these only when the test passes it.
const char* const launcherVariables[] = {
    "HALVEK_PERSONAL",        "HALVEK_SYNC_BASES",   "HALVEK_MANIFEST_NAME",
    "HALVEK_LAUNCHER_VERSION", "HALVEK_RELEASE_CHANNEL", "HALVEK_RELEASE_KEY",
    "HALVEK_SYNC_AUTH",       "HALVEK_GAME_SERVER",  "HALVEK_CA_FILE",
};

}  // namespace

std::string testkitPath() { return hostPath(HALVEK_TESTKIT_PATH); }
std::string shippedPath() { return hostPath(HALVEK_SHIPPED_PATH); }
std::string fixturePath(const std::string& name) { return hostPath(std::string(HALVEK_FIXTURE_DIR) + "/" + name); }
std::map<std::string, std::string> wineEnvironment() {
#ifdef _WIN32
  // A Windows build needs no settings for wine, as it already runs inside the environment that a
  // child inherits.
  return {};
#else
  return {{"WINEPREFIX", HALVEK_WINEPREFIX}, {"WINEDEBUG", "-all"}};
#endif
}
std::string fakeClientPath() { return hostPath(HALVEK_FAKE_CLIENT_PATH); }

// A file that cannot be opened reads as an empty string, with no error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

EnvironmentScope::EnvironmentScope(const std::map<std::string, std::optional<std::string>>& changes) {
  for (const auto& [name, value] : changes) {
    // A variable that was not set is saved as empty optional, which tells the destructor to unset
    // it rather than set it to an empty text.
    saved_[name] = platform::environmentVariable(name.c_str());
    if (value) {
      platform::setEnvironmentVariable(name.c_str(), *value);
    } else {
      platform::unsetEnvironmentVariable(name.c_str());
    }
  }
}

EnvironmentScope::~EnvironmentScope() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      platform::setEnvironmentVariable(name.c_str(), *value);
    } else {
      platform::unsetEnvironmentVariable(name.c_str());
    }
  }
}

TemporaryFolder::TemporaryFolder() {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  // The maker's process number leads the name: the test script removes the
  // folders of test processes that were killed before they could.
#ifdef _WIN32
  const std::string maker = std::to_string(_getpid());
#else
  const std::string maker = std::to_string(getpid());
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("halvek-test-" + maker + "-" + std::to_string(random()));
    // False means that the name is taken, and another number is drawn; other failures throw at
    // once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TemporaryFolder::~TemporaryFolder() {
  // A destructor must not throw, so a folder that cannot be removed is left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

LauncherRun runTestkit(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment) {
  return runLauncher(testkitPath(), arguments, environment);
}

platform::Process startLauncher(const platform::ProcessSpec& spec,
                                const std::map<std::string, std::string>& environment) {
  for (const char* name : launcherVariables) platform::unsetEnvironmentVariable(name);
  std::map<std::string, std::optional<std::string>> saved;
  for (const auto& [name, value] : environment) {
    // Read after the clearing above, so a launcher variable that the test passes is unset again
    // after the start.
    saved[name] = platform::environmentVariable(name.c_str());
    platform::setEnvironmentVariable(name.c_str(), value);
  }
  auto process = platform::Process::start(spec);
  // This process's own environment as it was (PATH, say, must come back).
  for (const auto& [name, value] : saved) {
    if (value) platform::setEnvironmentVariable(name.c_str(), *value);
    else platform::unsetEnvironmentVariable(name.c_str());
  }
  // Checked only after the variables are back, so a failed start leaves none of the test's values
  // behind.
  if (!process) throw std::runtime_error(process.error().message);
  return std::move(*process);
}

LauncherRun runLauncher(const std::string& program, const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment) {
  // Has to outlive the child and the reading of both files: the result's strings are built before
  // this folder is removed.
  TemporaryFolder streams;
  platform::ProcessSpec spec{
      .program = program,
      .arguments = arguments,
      .workingFolder = {},
      .standardOutputFile = (streams.path() / "stdout").string(),
      .standardErrorFile = (streams.path() / "stderr").string(),
  };
  platform::Process process = startLauncher(spec, environment);
  // The files are read only after the child has ended, when its output is complete. An exit status
  // other than zero is returned, not thrown.
  auto status = process.wait();
  if (!status) throw std::runtime_error(status.error().message);
  return LauncherRun{*status, readFile(streams.path() / "stdout"), readFile(streams.path() / "stderr")};
}

}  // namespace halvek::testing
