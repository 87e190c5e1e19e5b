// The chunker over an object made from the input, read in pieces whose sizes
// the input chooses: the same cuts and digests as chunking the object whole
// in memory, every length within the parameters, and a map of them that
// encodes and decodes to itself. Objects reach past the two 4 MiB buffers, so
// the tail carried from one buffer to the other and the threaded hashing run.
//
// Input: 3 bytes of object size (below 10 MiB), 1 byte that counts the piece
// sizes that follow (2 bytes each), then the pattern the object repeats, each
// repetition changed by its number so that the object does not cut alike
// throughout.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/chunk_map.h"
#include "base/digest.h"
#include "fuzz_input.h"

namespace {

namespace base = halvek::base;
using halvek::fuzz::require;

constexpr std::size_t largestObject = 10 * 1024 * 1024;

// Hands out the object in the pieces the input asks for, cycling through them.
class PieceReader final : public base::ByteReader {
 public:
  PieceReader(std::span<const std::uint8_t> object, std::vector<std::size_t> pieces)
      : object_(object), pieces_(std::move(pieces)) {}

  halvek::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t piece = pieces_.empty() ? buffer.size() : pieces_[next_++ % pieces_.size()];
    const std::size_t n = std::min({buffer.size(), piece, object_.size() - at_});
    if (n == 0) return 0;
    std::memcpy(buffer.data(), object_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> object_;
  std::vector<std::size_t> pieces_;
  std::size_t next_ = 0;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t objectSize =
      (std::size_t{data[0]} | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16) % largestObject;
  const std::size_t pieceCount = data[3];
  std::size_t at = 4;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < pieceCount && at + 2 <= size; ++i, at += 2) {
    pieces.push_back(1 + (std::size_t{data[at]} | std::size_t{data[at + 1]} << 8) * 97);  // up to 6 MiB
  }
  const auto pattern = halvek::fuzz::bytesOf(data + at, size - at);
  std::vector<std::uint8_t> object(objectSize);
  if (pattern.empty()) {
    for (std::size_t i = 0; i < objectSize; ++i) object[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  } else {
    for (std::size_t i = 0; i < objectSize; ++i) {
      const std::size_t round = i / pattern.size();
      object[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()] ^ (round * 0x9E3779B1u >> 7));
    }
  }

  // Whole, in memory: the cut rule alone.
  std::vector<base::ChunkRecord> whole;
  for (std::size_t begin = 0; begin < objectSize;) {
    const std::size_t length = base::chunkLength(std::span(object).subspan(begin));
    require(length >= 1 && length <= base::chunking.maximum, "a chunk's length within the maximum");
    require(length <= objectSize - begin, "a chunk inside the object");
    whole.push_back({static_cast<std::uint32_t>(length), base::sha256Of(std::span(object).subspan(begin, length))});
    begin += length;
  }
  for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
    require(whole[i].length >= base::chunking.minimum, "only the last chunk is short");
  }

  PieceReader reader(object, std::move(pieces));
  auto records = base::chunkRecords(reader);
  require(records.has_value(), "a source that never fails chunks");
  require(*records == whole, "the same cuts and digests read in pieces as whole");

  const base::ChunkMap map{objectSize, base::sha256Of(object), *records};
  const auto encoded = base::encodeChunkMap(map);
  auto decoded = base::decodeChunkMap(encoded, objectSize, map.objectDigest);
  require(decoded.has_value(), "a map of the chunker's own decodes");
  require(decoded->chunks == map.chunks && decoded->objectSize == objectSize, "decodes to itself");
  require(base::encodeChunkMap(*decoded) == encoded, "encodes to the same bytes");
  return 0;
}
