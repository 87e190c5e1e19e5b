// Child processes: start with arguments and a working folder, wait, terminate.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/common/system_pointer.h"

namespace halvek::platform {

struct ProcessSpec {
  std::string program;                 // path of the executable
  std::vector<std::string> arguments;  // without the program itself
  std::string workingFolder;           // empty: the caller's
  // Where the child's standard output and error go: a file path, or empty for
  // the null device. Standard input is always the null device.
  std::string standardOutputFile;
  std::string standardErrorFile;
};

// The status of a child ended by terminate(), in both builds (128 + SIGKILL, as
// a shell reports a killed program): never one that a program's own exit gives
// for a reason, such as the launcher's 1.
inline constexpr std::uint32_t terminatedStatus = 137;

class Process {
 public:
  static Result<Process> start(const ProcessSpec& spec);

  Process(Process&&) noexcept = default;
  Process& operator=(Process&&) noexcept = default;
  ~Process() = default;  // releases the handle; the child keeps running

  // Waits for the end and returns the exit status.
  Result<std::uint32_t> wait();
  // The exit status if the child ends within the limit, else nothing.
  std::optional<std::uint32_t> waitFor(std::chrono::milliseconds limit);
  // Ends the child, which then reports terminatedStatus; terminating one that
  // already ended is harmless.
  void terminate();

  struct Handle;

 private:
  explicit Process(SystemPointer<Handle> handle) : handle_(std::move(handle)) {}
  SystemPointer<Handle> handle_;
};

// Defined where Handle is, by each system's half.
void destroy(Process::Handle* handle) noexcept;

// Starts a Windows program: directly on Windows, elsewhere through the `wine`
// found on PATH, with the same arguments, working folder and streams.
Result<Process> startWindowsProgram(const ProcessSpec& spec);

}  // namespace halvek::platform
