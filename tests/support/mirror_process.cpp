/*
 * Starts the mirror program on a fresh temporary folder and talks to it through files there: rules
 * and a lease go in, the port and a request log come back. The constructor writes the input files,
 * starts the process and a thread that renews the lease, then waits for the port text. Rule
 * changes rewrite the whole rules file under a mutex, and requests are read back from the log on
 * each call. Everything hangs on one heap-allocated state object, whose destructor ends the
 * thread, the process and the folder in that order, also when the constructor throws halfway.
 */
#include "support/mirror_process.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

// Wine starts the Linux program but hands back no process handle: it can be
// neither waited for nor terminated from here, so under wine the mirror is
// stopped through its lease file alone.
#ifdef _WIN32
constexpr bool underWine = true;
#else
constexpr bool underWine = false;
#endif

constexpr auto startLimit = std::chrono::seconds(30);
constexpr auto stopLimit = std::chrono::seconds(5);
constexpr auto leaseRenewal = std::chrono::seconds(1);

// The program takes Unix paths; this build reaches them through drive Z: under wine.
fs::path hostForm(const std::string& unixPath) {
  // "/tmp/x" becomes "Z:/tmp/x" under wine and stays as it is natively.
  return underWine ? fs::path("Z:" + unixPath) : fs::path(unixPath);
}

std::string unixTemporaryFolder() {
  if (underWine) return "/tmp";
  return fs::temp_directory_path().string();
}

// A file that cannot be opened gives nullopt, while an empty one gives an empty string.
// awaitPort() relies on the difference to tell "not there yet" from "there".
std::optional<std::string> readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream's destructor would swallow a failed write, so the flush brings it out here. The
  // file is closed on return, before replaceText() renames it.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// The program re-reads its rules on every request: a new text is put in
// place in one rename, so it never reads half of one.
void replaceText(const fs::path& file, const std::string& text) {
  fs::path temporary = file;
  // The temporary name is the same each time, so two replacements of one file must not overlap;
  // the callers hold Running::mutex.
  temporary += ".new";
  writeText(temporary, text);
  fs::rename(temporary, file);
}

}  // namespace

std::string testMirrorPath() { return hostForm(HALVEK_TEST_MIRROR_PATH).string(); }

// The state shared by the caller's thread and the lease thread. The lease thread holds a reference
// to it, so it must stay at one address until that thread is joined.
struct MirrorProcess::Running {
  std::string unixFolder;  // as the program sees it
  fs::path folder;         // as this build reaches it
  fs::path root;
  std::optional<platform::Process> process;
  std::uint16_t port = 0;
  // Set once the port text has been read. Under wine the destructor waits for the port file to
  // vanish only in that case.
  bool announced = false;

  // Guards rules together with the rewriting of rules.json, so that the file matches the map after
  // each change.
  mutable std::mutex mutex;
  MirrorRules rules;

  std::thread leaseKeeper;
  // Guards stopping; leaseStop wakes the lease thread early when that changes.
  std::mutex leaseMutex;
  std::condition_variable leaseStop;
  bool stopping = false;

  fs::path file(std::string_view name) const { return folder / std::string(name); }
  std::string unixFile(std::string_view name) const { return unixFolder + "/" + std::string(name); }

  void makeFolder();
  void keepLease();
  void awaitPort();
  std::string standardError() const { return readText(file("stderr")).value_or(""); }
  ~Running();
};

void MirrorProcess::Running::makeFolder() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = unixTemporaryFolder() + "/halvek-mirror-" + std::to_string(random());
    // False means that the name is already taken, and the next attempt draws another; other
    // failures throw.
    if (fs::create_directory(hostForm(candidate))) {
      unixFolder = candidate;
      // Set before the root folder is made, so that the destructor removes the folder even if the
      // next step throws.
      folder = hostForm(candidate);
      root = folder / "root";
      fs::create_directory(root);
      return;
    }
  }
  throw std::runtime_error("cannot make a folder for the test mirror");
}

// Runs on the lease thread. The wait returns false after each second without a stop, and the file
// then gets the next number: 1, 2, 3 and so on, after the "0" from the constructor. The predicate
// also catches a stop that was set before the wait began.
void MirrorProcess::Running::keepLease() {
  std::unique_lock lock(leaseMutex);
  for (unsigned long renewal = 1; !leaseStop.wait_for(lock, leaseRenewal, [&] { return stopping; });
       ++renewal) {
    std::ofstream(file("lease"), std::ios::binary | std::ios::trunc) << renewal;
  }
}

void MirrorProcess::Running::awaitPort() {
  const auto deadline = std::chrono::steady_clock::now() + startLimit;
  for (;;) {
    // The port file is looked at before the process, so a program that leaves a message there and
    // ends is reported with its own message.
    if (auto text = readText(file("port"))) {
      if (text->starts_with("port ")) {
        // "port 40123" without its first five characters leaves "40123".
        port = static_cast<std::uint16_t>(std::stoul(text->substr(5)));
        announced = true;
        return;
      }
      throw std::runtime_error("test mirror: " + *text);
    }
    // A wait of zero only asks whether the process has ended. Under wine there is nothing to ask,
    // so a failed start shows up at the deadline.
    if (!underWine && process->waitFor(std::chrono::milliseconds(0))) {
      throw std::runtime_error("test mirror ended at start: " + standardError());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("test mirror did not announce its port: " + standardError());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

MirrorProcess::Running::~Running() {
  if (leaseKeeper.joinable()) {
    {
      std::lock_guard lock(leaseMutex);
      // Changed under the mutex, so the notification cannot fall between the lease thread's check
      // and its wait.
      stopping = true;
    }
    leaseStop.notify_all();
    leaseKeeper.join();
  }
  // A destructor must not throw, so the file calls below take an error code.
  std::error_code ignored;
  // Comes after the join, since a late renewal would create the file again.
  fs::remove(file("lease"), ignored);
  if (process && !underWine) {
    // The process is waited for as well, so that it no longer uses the folder when that is
    // removed.
    process->terminate();
    (void)process->wait();
  } else if (announced) {
    // The program removes its port file as it ends.
    const auto deadline = std::chrono::steady_clock::now() + stopLimit;
    while (fs::exists(file("port"), ignored) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The folder name is empty when makeFolder() did not get that far.
  if (!folder.empty()) fs::remove_all(folder, ignored);
}

MirrorProcess::MirrorProcess(MirrorRules rules) : running_(std::make_unique<Running>()) {
  Running& r = *running_;
  const std::string program = testMirrorPath();
  if (!fs::exists(program)) {
    throw std::runtime_error(program + ": no such program (the build makes it)");
  }
  r.makeFolder();
  r.rules = std::move(rules);
  // The rules, the log and the first lease are in place before the program starts. No lock is
  // needed, because no other thread knows of this object yet.
  writeText(r.file("rules.json"), rulesToJson(r.rules));
  writeText(r.file("requests.log"), "");
  writeText(r.file("lease"), "0");

  // The arguments are Unix paths, which the program opens itself; the two output files are paths
  // of this build.
  platform::ProcessSpec spec{
      .program = program,
      .arguments = {"--root", r.unixFile("root"), "--rules", r.unixFile("rules.json"), "--log",
                    r.unixFile("requests.log"), "--port-file", r.unixFile("port"), "--lease",
                    r.unixFile("lease")},
      .workingFolder = {},
      .standardOutputFile = r.file("stdout").string(),
      .standardErrorFile = r.file("stderr").string(),
  };
  auto process = platform::Process::start(spec);
  if (!process) throw std::runtime_error("test mirror: " + process.error().message);
  r.process.emplace(std::move(*process));
  // Started before the wait for the port, which can last 30 seconds, so the lease is renewed
  // during a slow start too.
  r.leaseKeeper = std::thread([&r] { r.keepLease(); });
  r.awaitPort();
}

// Defined here because the unique_ptr can delete Running only where that type is complete.
MirrorProcess::~MirrorProcess() = default;

std::uint16_t MirrorProcess::port() const { return running_->port; }
const std::filesystem::path& MirrorProcess::root() const { return running_->root; }

std::string MirrorProcess::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(running_->port) + std::string(path);
}
std::string MirrorProcess::base() const { return url("/client/"); }
std::string MirrorProcess::updatesBase() const { return url("/updates/"); }

void MirrorProcess::setRule(const std::string& path, MirrorRule rule) {
  std::lock_guard lock(running_->mutex);
  running_->rules[path] = std::move(rule);
  replaceText(running_->file("rules.json"), rulesToJson(running_->rules));
}

// Clearing a path without a rule is no error, and the file is rewritten all the same.
void MirrorProcess::clearRule(std::string_view path) {
  std::lock_guard lock(running_->mutex);
  if (auto it = running_->rules.find(path); it != running_->rules.end()) running_->rules.erase(it);
  replaceText(running_->file("rules.json"), rulesToJson(running_->rules));
}

void MirrorProcess::setRules(MirrorRules rules) {
  std::lock_guard lock(running_->mutex);
  running_->rules = std::move(rules);
  replaceText(running_->file("rules.json"), rulesToJson(running_->rules));
}

// Reads the whole log from its start, so each call returns the earlier requests again. A log that
// cannot be opened counts as empty.
std::vector<RecordedRequest> MirrorProcess::requests() const {
  std::vector<RecordedRequest> found;
  std::istringstream log(readText(running_->file("requests.log")).value_or(""));
  for (std::string line; std::getline(log, line);) {
    // A line still being written does not parse yet; it belongs to a request
    // that has not been answered.
    if (auto request = requestFromJsonLine(line)) found.push_back(std::move(*request));
  }
  return found;
}

// "/client/a?x=1" is found under "/client/a". Moving the entries out is fine, as the list is a
// temporary of this call.
std::vector<RecordedRequest> MirrorProcess::requests(std::string_view path) const {
  std::vector<RecordedRequest> found;
  for (auto& request : requests()) {
    if (targetPath(request.target) == path) found.push_back(std::move(request));
  }
  return found;
}

std::size_t MirrorProcess::requestCount(std::string_view path) const { return requests(path).size(); }

}  // namespace halvek::testing
