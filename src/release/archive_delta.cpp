/*
 * Fetches the chunk map that lies beside a release archive and decodes it against the archive's
 * digest. The body streams into a sink that narrows its own limit once the map's header can be
 * read, and the object size taken from that header then goes to the decoder. A failure at any step
 * gives an empty result.
 */
#include "release/archive_delta.h"

#include <cstdint>
#include <span>

#include "base/digest.h"
#include "base/names.h"

namespace halvek::release {
namespace {

// The map as it arrives, never more of it than the object size its header
// names allows; before the header only the largest archive's map bounds it.
class MapSink final : public ByteSink {
 public:
  static std::uint64_t largest() { return base::chunkMapSizeLimit(releaseArchiveLimit); }

  Result<void> write(std::span<const std::uint8_t> bytes) override {
    // Each successful write leaves bytes_.size() within limit_, so the subtraction cannot wrap;
    // stream stops at the first failed write.
    if (bytes.size() > limit_ - bytes_.size()) return fail(fileTooLargeText);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    if (auto header = objectSize_ ? std::nullopt : base::readChunkMapHeader(bytes_)) {
      const std::uint64_t size = header->objectSize;
      if (size > releaseArchiveLimit) return fail(fileTooLargeText);
      objectSize_ = size;
      limit_ = base::chunkMapSizeLimit(size);
      // The piece that completed the header was admitted under the wider limit, so it is measured
      // again.
      if (bytes_.size() > limit_) return fail(fileTooLargeText);
    }
    return {};
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::optional<std::uint64_t> objectSize() const { return objectSize_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::optional<std::uint64_t> objectSize_;
  std::uint64_t limit_ = largest();
};

}  // namespace

std::optional<base::ChunkMap> fetchArchiveMap(const ChannelConfig& channel, const Release& release) {
  const auto digest = base::Digest::fromText(release.SHA256);
  if (!digest) return std::nullopt;
  MapSink sink;
  if (!fetch(channel, base::archiveName(release.SHA256) + std::string(base::chunkMapSuffix), sink, MapSink::largest())) return std::nullopt;
  // The body ended before a header could be read from it.
  if (!sink.objectSize()) return std::nullopt;
  auto map = base::decodeChunkMap(sink.bytes(), *sink.objectSize(), *digest);
  if (!map) return std::nullopt;
  return std::move(*map);
}

}  // namespace halvek::release
