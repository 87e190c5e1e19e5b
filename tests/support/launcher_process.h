// Runs the real test kit executable as a child process and collects what it did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace halvek::testing {

// Path of the test kit of this build (ELF natively, .exe under wine).
std::string testkitPath();
// Path of the shipped launcher of this build, which reads no HALVEK_* variable.
std::string shippedPath();
// A fixture made by the build (tests/fakes), e.g. "pe32.exe".
std::string fixturePath(const std::string& name);
// The environment in which a native launcher starts Windows programs through
// wine: the tests' own prefix, quiet. Empty in the Windows build.
std::map<std::string, std::string> wineEnvironment();
// Path of the fake game client (always a Windows program).
std::string fakeClientPath();

struct LauncherRun {
  std::uint32_t status = 0;
  std::string standardOutput;
  std::string standardError;
};

// Starts the test kit with the arguments and the HALVEK_* variables given
// (all other HALVEK_* variables unset), waits for its end.
LauncherRun runTestkit(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment = {});
// Starts a program with the HALVEK_* variables given (the others unset) and
// does not wait for it.
platform::Process startLauncher(const platform::ProcessSpec& spec,
                                const std::map<std::string, std::string>& environment);
LauncherRun runLauncher(const std::string& program, const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment = {});

// A fresh folder below the system's temporary folder, removed with everything
// in it when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);

// Variables of this process for one scope: set, or unset when without a
// value; each comes back as it was when the scope ends. For what this
// process's children (the game client among them) should see.
class EnvironmentScope {
 public:
  explicit EnvironmentScope(const std::map<std::string, std::optional<std::string>>& changes);
  ~EnvironmentScope();
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace halvek::testing
