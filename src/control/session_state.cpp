/*
 * Keeps the window's process behind an atomic flag, which is tested before the process is touched.
 */
#include "control/session_state.h"

namespace halvek::control {

void WindowProcess::set(platform::Process process) {
  if (set_.load()) return;
  process_.emplace(std::move(process));
  // Stored last, so a task that reads true finds process_ already filled.
  set_.store(true);
}

bool WindowProcess::isSet() const { return set_.load(); }

void WindowProcess::terminate() {
  if (set_.load()) process_->terminate();
}

std::optional<std::uint32_t> WindowProcess::wait() {
  if (!set_.load()) return std::nullopt;
  auto status = process_->wait();
  if (!status) return std::nullopt;
  return *status;
}

}  // namespace halvek::control
