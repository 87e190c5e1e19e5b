// Publishing a client folder for the mirrors: the manifest that lists every
// file, and each distinct content once as an object named by its SHA-256.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace halvek::publish {

struct PublishOptions {
  std::string clientFolder;
  std::string outFolder;
  std::string manifestName;
  std::int64_t version = 0;
  std::vector<std::string> keepPatterns;  // matched against the relative path
  std::vector<std::string> execPatterns;
};

struct PublishSummary {
  std::size_t files = 0;
  std::size_t objects = 0;     // distinct contents
  std::size_t newObjects = 0;  // of those, written by this run
};

// Objects are written before the manifest, each by temporary file and rename,
// so a mirror serving the folder while it is published never lists a file it
// cannot serve. Nothing is written when a path or a size would make the
// launcher refuse the manifest, or a Windows client could not hold the files:
// names Windows cannot create, control characters, paths that differ only in
// letter case.
Result<PublishSummary> publish(const PublishOptions& options);

}  // namespace halvek::publish
