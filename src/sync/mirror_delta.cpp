#include "sync/mirror_delta.h"

#include <vector>

namespace halvek::sync {

std::optional<base::ChunkMap> fetchChunkMap(MirrorClient& mirrors, const std::string& objectName,
                                            const ManifestFile& file) {
  const auto size = static_cast<std::uint64_t>(file.Size);
  auto answer = mirrors.request(objectName + ".chunks");
  if (!answer) return std::nullopt;
  const std::uint64_t limit = base::chunkMapSizeLimit(size);
  if (answer->contentLength && *answer->contentLength > limit) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = answer->body->read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    if (bytes.size() + *n > limit) return std::nullopt;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  auto map = base::decodeChunkMap(bytes, size, file.Hash);
  if (!map) return std::nullopt;
  return std::move(*map);
}

Result<delta::RangeAnswer> MirrorRanges::fetchRange(std::uint64_t first, std::uint64_t last) {
  auto answer = mirrors_.requestRange(name_, first, last);
  if (!answer) return fail(answer.error());
  return delta::RangeAnswer{answer->status, std::move(answer->contentRange), answer->gzipDecoded,
                            std::move(answer->body)};
}

}  // namespace halvek::sync
