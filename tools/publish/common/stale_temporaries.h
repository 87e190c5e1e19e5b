// The temporaries of earlier runs that were stopped (Ctrl-C, a full disk, a
// lost session) before their rename: files named ".halvek-…" in the folders a
// verb writes. A run holding the folder's publish lock is the only writer
// there, so every such file is left over; one another process still holds
// open (Windows) is left alone all the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace halvek::publish {

struct StaleTemporary {
  std::string path;
  std::int64_t size = 0;
};

// The regular files named like the tool's temporaries directly in each
// folder (a folder not there has none); links are never followed.
Result<std::vector<StaleTemporary>> staleTemporaries(const std::vector<std::string>& folders);

// Removes them; a note for each folder that had any, for the verb to print.
Result<std::vector<std::string>> removeStaleTemporaries(const std::vector<std::string>& folders);

// "3 temporaries (9437184 bytes) left by an interrupted run in FOLDER".
std::string staleTemporariesText(std::size_t count, std::int64_t bytes, const std::string& folder);

}  // namespace halvek::publish
