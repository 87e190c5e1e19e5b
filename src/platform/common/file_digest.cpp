/*
 * Computes a regular file's digest by streaming the opened file into base::sum.
 */
#include "platform/files.h"

namespace halvek::platform {

Result<std::string> sum(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  return base::sum(*file);
}

}  // namespace halvek::platform
