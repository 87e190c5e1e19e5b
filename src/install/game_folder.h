// Where the game lives on disk: the game root and its fixed layout.
#pragma once

#include <chrono>
#include <string>

#include "base/names.h"
#include "base/result.h"

namespace halvek::install {


// The executable's folder when it can be written (moving an older client over
// from the cache folder), else the cache folder's "Halvek", created 0700.
Result<std::string> gameRoot();

// The same decision for a given own path and user cache folder (each may be an
// error), as gameRoot makes it with the platform's values.
Result<std::string> gameRootFor(const Result<std::string>& self, const Result<std::string>& userCache);

// The running executable, links resolved.
Result<std::string> selfPath();

// How long removeLater keeps trying when nothing else is said.
inline constexpr std::chrono::milliseconds heldFileRetryTime{10'000};

// Removes a file that may still be in use: attempts 500 ms apart for retryFor
// (20 attempts by default), stopping when it is gone. Reports nothing.
void removeLater(const std::string& path, std::chrono::milliseconds retryFor = heldFileRetryTime);

}  // namespace halvek::install
