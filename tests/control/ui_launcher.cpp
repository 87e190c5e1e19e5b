#include "ui_launcher.h"

#include <stdexcept>
#include <thread>

#include "control/assets.h"
#include "platform/environment.h"
#include "window_fixture.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const launcherVariables[] = {
    "HALVEK_PERSONAL",         "HALVEK_SYNC_BASES",      "HALVEK_MANIFEST_NAME",
    "HALVEK_LAUNCHER_VERSION", "HALVEK_RELEASE_CHANNEL", "HALVEK_RELEASE_KEY",
    "HALVEK_SYNC_AUTH",        "HALVEK_GAME_SERVER",     "HALVEK_CA_FILE",
    "HALVEK_SHORT_WINDOW_MS",  "HALVEK_AFTER_SHORT_WINDOW_MS", "HALVEK_DEFAULT_BROWSER_MS",
    "HALVEK_WATCH_TICK_MS",    "HALVEK_REMOVAL_ATTEMPTS",
};

// The window's end and the page's silence never end the launcher while a test
// runs, however slowly: the fake window, gone at once, is always short-lived,
// and the watches' limits are beyond any test. A test of those rules sets its own.
const std::map<std::string, std::string> patientLimits{
    {"HALVEK_SHORT_WINDOW_MS", "600000"},
    {"HALVEK_AFTER_SHORT_WINDOW_MS", "3600000"},
    {"HALVEK_DEFAULT_BROWSER_MS", "3600000"},
};

// The permission is added to those copied from the source, so the owner can run and later replace
// the copy whatever mode the source had.
void copyExecutable(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

std::string programName() {
#ifdef _WIN32
  return "halvek-testkit.exe";
#else
  return "halvek-testkit";
#endif
}

// The fake browser stands where the window host looks first for its browser.
std::map<std::string, std::optional<std::string>> browserPlacement(const fs::path& scratch) {
#ifdef _WIN32
  const fs::path programFiles = scratch / "programs";
  copyExecutable(fakeBrowserPath(), programFiles / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  return {{"ProgramFiles(x86)", programFiles.string()}, {"LOCALAPPDATA", (scratch / "cache").string()}};
#else
  const fs::path bin = scratch / "bin";
  copyExecutable(fakeBrowserPath(), bin / "microsoft-edge");
  const std::string path = platform::environmentVariable("PATH").value_or("/usr/bin:/bin");
  // The fake's folder comes first in PATH, so it is found before an installed Edge, while the rest
  // of PATH stays usable. The cache and desktop folders move into scratch to keep the user's own
  // untouched.
  return {{"PATH", bin.string() + ":" + path},
          {"XDG_CACHE_HOME", (scratch / "cache").string()},
          {"XDG_DESKTOP_DIR", (scratch / "desktop").string()}};
#endif
}

}  // namespace

UiLauncher::UiLauncher(UiStart start) {
  const fs::path base = root_.path();
  fs::create_directories(scratch());
  folder_ = start.inInstallFolder ? base / "QARN Halvek" : base / "downloads";
  program_ = folder_ / programName();
  copyExecutable(testkitPath(), program_);
  std::vector<std::string> arguments;
  if (start.movedFromOriginal) {
    copyExecutable(testkitPath(), movedOriginal());
    arguments.push_back("--moved=" + movedOriginal().string());
  }
  arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
  std::string program = program_.string();
  if (!start.wrapper.empty()) {
    arguments.insert(arguments.begin(), program);
    arguments.insert(arguments.begin(), start.wrapper.begin() + 1, start.wrapper.end());
    program = start.wrapper.front();
  }

  std::map<std::string, std::optional<std::string>> changes;
  for (const char* name : launcherVariables) changes[name] = std::nullopt;
  for (const auto& [name, value] : patientLimits) changes[name] = value;
  for (auto& [name, value] : browserPlacement(scratch())) changes[name] = value;
  for (const auto& [name, value] : wineEnvironment()) changes[name] = value;
  changes["HALVEK_FAKE_BROWSER_RECORD"] = (scratch() / "browser.txt").string();
  changes["HALVEK_FAKE_BROWSER_SLEEP_MS"] = std::nullopt;
  changes["HALVEK_FAKE_BROWSER_HOLD"] = std::nullopt;
  if (start.holdWindow) changes["HALVEK_FAKE_BROWSER_HOLD"] = (scratch() / "close-window").string();
  changes["HALVEK_FAKE_CLIENT_HOLD"] = std::nullopt;
  if (start.holdGame) changes["HALVEK_FAKE_CLIENT_HOLD"] = (scratch() / "end-game").string();
  changes["HALVEK_FAKE_CLIENT_RECORD"] = (scratch() / "client.txt").string();
  for (const auto& [name, value] : start.environment) changes[name] = value;
  for (const auto& name : start.unset) changes[name] = std::nullopt;

  {
    EnvironmentScope scope(changes);
    startedAt_ = std::chrono::steady_clock::now();
    auto process = platform::Process::start({
        .program = program,
        .arguments = arguments,
        .workingFolder = folder_.string(),
        .standardOutputFile = (base / "stdout").string(),
        .standardErrorFile = (base / "stderr").string(),
    });
    if (!process) throw std::runtime_error("cannot start the test kit: " + process.error().message);
    process_.emplace(std::move(*process));
  }
  if (start.waitForAddress) awaitAddress();
}

UiLauncher::~UiLauncher() {
  if (process_ && !ended_) {
    process_->terminate();
    (void)process_->wait();
  }
}

// A second call does nothing. Setting ended_ keeps the destructor from terminating the child again
// and makes a later waitForEnd() throw.
void UiLauncher::kill() {
  if (!process_ || ended_) return;
  process_->terminate();
  (void)process_->wait();
  ended_ = true;
}

void UiLauncher::awaitAddress() {
  const auto deadline = std::chrono::steady_clock::now() + 5min;
  for (;;) {
    std::string output = standardOutput();
    if (auto end = output.find('\n'); end != std::string::npos) {
      addressAt_ = std::chrono::steady_clock::now();
      address_ = output.substr(0, end);
      break;
    }
    if (auto status = waitForEnd(2ms)) {
      throw std::runtime_error("the test kit ended with status " + std::to_string(*status) +
                               " before printing its address: " + standardError());
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no address printed");
  }
  constexpr std::string_view scheme = "http://127.0.0.1:";
  if (!address_.starts_with(scheme)) throw std::runtime_error("unexpected address " + address_);
  const auto slash = address_.find('/', scheme.size());
  if (slash == std::string::npos) throw std::runtime_error("unexpected address " + address_);
  port_ = static_cast<std::uint16_t>(std::stoul(address_.substr(scheme.size(), slash - scheme.size())));
  prefix_ = address_.substr(slash);
}

std::string UiLauncher::host() const { return "127.0.0.1:" + std::to_string(port_); }
std::string UiLauncher::origin() const { return "http://" + host(); }

HttpReply UiLauncher::action(const std::string& route, std::chrono::milliseconds limit) const {
  return httpCall(port_,
                  {.method = "POST",
                   .target = prefix_ + route,
                   .headers = {{"Host", host()},
                               {"Origin", origin()},
                               {"X-Halvek", std::string(control::markerValue)},
                               {"Content-Length", "0"}}},
                  limit);
}

HttpReply UiLauncher::get(const std::string& route) const {
  return httpCall(port_, {.method = "GET", .target = prefix_ + route, .headers = {{"Host", host()}}});
}

// An empty result means the child still runs and may be asked again. Once a status has been
// returned, another call is a mistake in the test and throws.
std::optional<std::uint32_t> UiLauncher::waitForEnd(std::chrono::milliseconds limit) {
  if (ended_) throw std::logic_error("the test kit has already ended");
  auto status = process_->waitFor(limit);
  if (status) ended_ = true;
  return status;
}

std::string UiLauncher::standardOutput() const { return readFile(root_.path() / "stdout"); }
std::string UiLauncher::standardError() const { return readFile(root_.path() / "stderr"); }
void UiLauncher::closeWindow() const { writeFile(scratch(), "close-window", ""); }
bool UiLauncher::windowGone() const { return fs::exists(scratch() / "close-window.gone"); }
void UiLauncher::endGame() const { writeFile(scratch(), "end-game", ""); }
std::string UiLauncher::browserRecord() const { return readFile(scratch() / "browser.txt"); }
std::string UiLauncher::clientRecord() const { return readFile(scratch() / "client.txt"); }

fs::path UiLauncher::movedOriginal() const {
  // A browser's name for a second download of the same file.
  fs::path name = programName();
  // Gives "halvek-testkit (1).exe" on Windows and "halvek-testkit (1)" elsewhere, where the
  // extension is empty.
  return root_.path() / (name.stem().string() + " (1)" + name.extension().string());
}

// The folder C:\a with -1 and no text becomes {"dir":"C:\\a","pct":-1,"text":""} and a line break,
// to be compared byte for byte with the answer.
std::string progressRecord(const std::string& dir, int percent, const std::string& text) {
  auto quoted = [](const std::string& plain) {
    std::string out = "\"";
    for (char c : plain) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  return "{\"dir\":" + quoted(dir) + ",\"pct\":" + std::to_string(percent) + ",\"text\":" + quoted(text) + "}\n";
}

}  // namespace halvek::testing
