// The hand-over from the running launcher to the build that replaced it.
#pragma once

#include <chrono>

#include "app/process_state.h"

namespace halvek::selfupdate {

inline constexpr std::chrono::seconds windowCloseLimit{5};
inline constexpr std::chrono::milliseconds afterWindowPause{700};

// Marks the process as restarting, so that the window's end no longer ends
// it, then terminates the window, if there is one, and gives it up to 5 s to
// be seen closing and 700 ms more to let go of its files.
void endWindowForRestart(app::WindowProcess& window, const app::OneShotSignal& closed);

}  // namespace halvek::selfupdate
