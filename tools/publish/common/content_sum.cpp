/*
 * Hashes a file through one reused buffer of 1 MiB, so memory use does not grow with file size.
 */
#include "content_sum.h"

#include <vector>

#include "base/digest.h"
#include "platform/files.h"

namespace halvek::publish {

Result<std::string> sumFile(const std::string& path, Progress& progress) {
  auto input = platform::InputFile::open(path);
  if (!input) return fail(input.error());
  base::Sha256 digest;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    auto n = input->read(buffer);
    if (!n) return fail(n.error());
    // Zero bytes mark the end; an empty file gets the digest of no data.
    if (*n == 0) return digest.finish();
    digest.update(std::span<const std::uint8_t>(buffer.data(), *n));
    progress.addBytes(*n);
  }
}

}  // namespace halvek::publish
