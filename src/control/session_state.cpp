/*
 * Keeps the window's process behind an atomic flag, and the state of page actions behind a mutex,
 * where a scope object marks an action running when constructed and ended when destroyed.
 */
#include "control/session_state.h"

namespace halvek::control {

void WindowProcess::set(platform::Process process) {
  if (set_.load()) return;
  process_.emplace(std::move(process));
  // Stored last, so a task that reads true also finds process_ fully in place.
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

ActionLog::Running::Running(ActionLog& log) : log_(log) {
  std::lock_guard lock(log_.mutex_);
  log_.view_.running = true;
}

ActionLog::Running::~Running() { log_.end(std::move(outcome_)); }

void ActionLog::end(std::optional<Outcome> outcome) {
  std::lock_guard lock(mutex_);
  view_.running = false;
  view_.last = std::move(outcome);
}

ActionLog::View ActionLog::view() const {
  std::lock_guard lock(mutex_);
  return view_;
}

}  // namespace halvek::control
