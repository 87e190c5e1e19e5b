// What "diff" prints, and "client --dry-run" for the manifest's changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_write.h"
#include "manifest_diff.h"

namespace halvek::publish {

// "3 files", "1 file".
std::string fileCount(std::size_t count);
// "2 files, 1250009 bytes (1.3 MB)".
std::string amount(std::size_t count, std::uint64_t bytes);

// The download, what is not fetched and what is no longer listed; with list,
// every such file as well ("+" new, "~" changed, "-" no longer listed).
// With withChunkReuse, also what the download really costs with chunk reuse.
std::string diffReport(const ManifestDiff& diff, bool list, std::optional<std::uint64_t> withChunkReuse = {});

// The same as one JSON object, every entry listed (the README gives its keys).
base::OrderedValue diffJson(const ManifestDiff& diff, std::optional<std::uint64_t> withChunkReuse = {});

}  // namespace halvek::publish
