#include "delta/hashing_writer.h"

#include <system_error>
#include <utility>

namespace halvek::delta {

void HashingWriter::waitForHash() {
  if (hashing_.valid()) hashing_.get();
}

Result<std::vector<std::uint8_t>> HashingWriter::put(std::vector<std::uint8_t> block, Origin origin) {
  waitForHash();  // the digest takes the blocks in order, one at a time
  std::swap(hashed_, block);
  auto hash = [digest = &target_.digest, bytes = std::span<const std::uint8_t>(hashed_)] { digest->update(bytes); };
  try {
    hashing_ = std::async(std::launch::async, hash);
  } catch (const std::system_error&) {
    hash();  // no thread to be had: here
  }
  // The file and the hash read the same bytes at once; nobody writes them.
  if (auto written = target_.file.write(hashed_); !written) return fail(ofKind(written.error(), ErrorKind::localDisk));
  target_.bytes += hashed_.size();
  const auto written = static_cast<std::int64_t>(hashed_.size());
  if (origin == Origin::disk) {
    target_.reused += hashed_.size();
    progress_.addReusedBytes(written);
  } else {
    progress_.addBytes(written);
  }
  block.clear();
  return block;
}

}  // namespace halvek::delta
