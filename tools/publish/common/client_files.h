// The files of a client folder as both publishing forms take them: every
// regular file below it, by its "/"-separated path, each name one that the
// launcher accepts and that a Windows client can hold.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace halvek::publish {

struct ClientFile {
  std::string path;      // relative, "/" separated, as the manifest and the archive write it
  std::string diskPath;  // where it is read from
  std::int64_t size = 0;
  std::string digest;    // filled in by whoever needs it
};

// The files below folder in byte order of their paths. Refused, naming the
// path: a link or special file, a name the launcher's path rule rejects, one
// Windows cannot create or with a control character, and two paths that
// differ only in letter case. An empty folder is refused as well.
Result<std::vector<ClientFile>> clientFiles(const std::string& folder);

// Paths grouped so that folding cannot split a group: texts equal under the
// launcher's case folding always get equal keys (texts that differ may share
// one too, so a group is still compared with base::equalFold).
class FoldGroups {
 public:
  std::string key(std::string_view path);

 private:
  char stands(std::string_view codePoint);
  std::map<std::string, char, std::less<>> stand_;
};

// Windows keeps one file for names that differ only in letter case, so a client
// holding both never matches the manifest there. Folders that differ so merge
// into one on Windows and are let through; a file and a folder cannot. The
// error names the first such pair.
Result<void> checkCaseCollisions(const std::vector<std::string_view>& paths);

}  // namespace halvek::publish
