/*
 * Presents one manifest file's object and its chunk map as a range source on top of MirrorClient.
 * The fetch calls pass through request, which repacks the HTTP answer with the index of its
 * mirror, so that used can remember that mirror later. By contrast, chunkMap reads and checks the
 * map itself and remembers the mirror at once.
 */
#include "sync/mirror_delta.h"

#include <vector>

#include "base/names.h"
#include "delta/local_chunk.h"

namespace halvek::sync {
namespace {

// The map's bytes as they came, or nothing when they are more than the limit
// or break off.
std::optional<std::vector<std::uint8_t>> readMap(platform::HttpAnswer& answer, std::uint64_t limit) {
  return delta::readBounded(*answer.body, answer.contentLength, limit);
}

}  // namespace

// The file is kept by reference, so the manifest entry must outlive this object.
MirrorObject::MirrorObject(MirrorClient& mirrors, const ManifestFile& file)
    : mirrors_(mirrors), file_(file), name_(base::objectName(file.Hash.text())) {}

Result<delta::RangeAnswer> MirrorObject::fetch(delta::ByteRange range, delta::ServerTries& tries) {
  return request(name_, range, tries);
}

Result<delta::RangeAnswer> MirrorObject::fetchMap(delta::ByteRange range, delta::ServerTries& tries) {
  return request(name_ + std::string(base::chunkMapSuffix), range, tries);
}

Result<delta::RangeAnswer> MirrorObject::request(const std::string& name, delta::ByteRange range,
                                                 delta::ServerTries& tries) {
  int server = 0;
  auto answer = mirrors_.requestContent(name, range, tries, server);
  if (!answer) return fail(answer.error());
  // Only ever set, never cleared: one answer that accepts ranges is enough.
  if (answer->acceptsByteRanges) rangesPromised_.store(true);
  return delta::RangeAnswer{answer->status, std::move(answer->contentRange), answer->contentLength,
                            answer->gzipDecoded, std::move(answer->body), server};
}

std::optional<base::ChunkMap> MirrorObject::chunkMap() {
  const auto size = static_cast<std::uint64_t>(file_.Size);
  const std::string name = name_ + std::string(base::chunkMapSuffix);
  // Shared by all passes, so each one asks only unmarked mirrors and the loop ends once
  // requestContent has none left.
  delta::ServerTries tries;
  for (;;) {
    int server = 0;
    auto answer = mirrors_.requestContent(name, {}, tries, server);
    if (!answer) return std::nullopt;
    auto bytes = readMap(*answer, base::chunkMapSizeLimit(size));
    if (!bytes) continue;
    // A map that does not decode for this size and digest sends the loop to the next mirror,
    // without remembering this one.
    if (auto map = base::decodeChunkMap(*bytes, size, file_.Hash)) {
      mirrors_.remember(server);
      if (answer->acceptsByteRanges) rangesPromised_.store(true);
      return std::move(*map);
    }
  }
}

}  // namespace halvek::sync
