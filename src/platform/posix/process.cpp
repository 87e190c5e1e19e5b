/*
 * Runs child processes through posix_spawn and keeps a Handle with the pid and, once collected,
 * the exit status. start builds the argument vector, stream redirections and signal attributes,
 * then spawns. wait and waitFor collect the child with waitpid, which hands out a status only
 * once, so both store it in the Handle; later calls, terminate included, look there first.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace halvek::platform {

struct Process::Handle {
  pid_t pid = -1;
  // -1 until reaped; atomic because a waiter and a terminating task may race.
  std::atomic<std::int64_t> exitStatus{-1};

  std::optional<std::uint32_t> reaped() const {
    auto s = exitStatus.load();
    // The 64-bit store holds any 32-bit status beside -1, so a negative value can only mean not
    // reaped.
    if (s < 0) return std::nullopt;
    return static_cast<std::uint32_t>(s);
  }
};

namespace {

// An exit code passes through, and death by signal becomes 128 plus its number, as in shells:
// SIGKILL (9) gives 137.
std::uint32_t statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return static_cast<std::uint32_t>(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return 128u + static_cast<std::uint32_t>(WTERMSIG(waitStatus));
  return 255u;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The launcher ignores SIGPIPE for itself; a child starts with the default.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // The signal set takes effect only with this flag; an ignored signal would otherwise stay
    // ignored across exec.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

void redirect(FileActions& actions, int fd, const std::string& file) {
  if (file.empty()) {
    posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), fd, file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
}

}  // namespace

void destroy(Process::Handle* handle) noexcept { delete handle; }

Result<Process> Process::start(const ProcessSpec& spec) {
  std::vector<std::string> argv_storage;
  argv_storage.reserve(spec.arguments.size() + 1);
  argv_storage.push_back(spec.program);
  argv_storage.insert(argv_storage.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  // These pointers lead into argv_storage, so it must not change or go away before the spawn.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  redirect(actions, STDOUT_FILENO, spec.standardOutputFile);
  redirect(actions, STDERR_FILENO, spec.standardErrorFile);
  // Actions run in the order added, so relative output files are opened in the caller's folder,
  // before this change.
  if (!spec.workingFolder.empty()) {
    posix_spawn_file_actions_addchdir_np(actions.get(), spec.workingFolder.c_str());
  }

  const SpawnAttributes attributes;
  pid_t pid = -1;
  // The error comes back as the return value, not in errno. A program name without a slash is
  // looked up on PATH.
  int rc = posix_spawnp(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return fail(spec.program + ": " + std::strerror(rc));
  SystemPointer<Handle> handle(new Handle);
  handle->pid = pid;
  return Process(std::move(handle));
}

Result<std::uint32_t> Process::wait() {
  if (auto s = handle_->reaped()) return *s;
  int status = 0;
  while (::waitpid(handle_->pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::string("waitpid: ") + std::strerror(errno));
  }
  handle_->exitStatus = statusOf(status);
  return statusOf(status);
}

std::optional<std::uint32_t> Process::waitFor(std::chrono::milliseconds limit) {
  if (auto s = handle_->reaped()) return s;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 at once while the child still runs.
    pid_t r = ::waitpid(handle_->pid, &status, WNOHANG);
    if (r == handle_->pid) {
      handle_->exitStatus = statusOf(status);
      return statusOf(status);
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    // Checked after the poll, so even a zero limit looks once. With 12 ms the polls fall at about
    // 0, 5, 10 and 15 ms.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Process::terminate() {
  // Once reaped, the pid may belong to another process, so it must not be signalled. The killed
  // child still has to be collected by wait or waitFor.
  if (!handle_->reaped()) ::kill(handle_->pid, SIGKILL);
}

Result<Process> startWindowsProgram(const ProcessSpec& spec) {
  ProcessSpec throughWine = spec;
  throughWine.program = "wine";
  // The program becomes wine's first argument: "a.exe" with "-x" runs as wine a.exe -x.
  throughWine.arguments.insert(throughWine.arguments.begin(), spec.program);
  return Process::start(throughWine);
}

}  // namespace halvek::platform
