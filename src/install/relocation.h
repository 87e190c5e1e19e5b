// The first start from a download folder: the launcher copies itself into its
// install folder "QARN Halvek", starts the copy and ends; the copy removes the
// file it came from.
#pragma once

#include <string>

namespace halvek::install {

// True when a copy in the install folder has been started and this process
// must end now with status 0.
bool relocate();

// Removes the downloaded original after a relocation, when it is safe to.
void removeMovedOriginal(const std::string& movedFrom, const std::string& selfPath);

}  // namespace halvek::install
