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

// How often a file that may still be in use is tried; the defaults are the product's.
struct RemovalRetries {
  int attempts = 20;
  std::chrono::milliseconds pause{500};
};

// Removes a file that may still be in use: up to 20 attempts, 500 ms apart,
// stopping when it is gone. Reports nothing.
void removeLater(const std::string& path, const RemovalRetries& retries = {});

}  // namespace halvek::install
