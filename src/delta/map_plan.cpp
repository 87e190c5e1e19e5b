#include "delta/map_plan.h"

#include <algorithm>
#include <future>
#include <string_view>
#include <system_error>

#include "base/little_endian.h"
#include "base/two_level_map.h"
#include "delta/fine_reuse.h"
#include "delta/local_chunk.h"

namespace halvek::delta {
namespace {

// Fine records asked for at once (most of one HTTP/2 connection's streams:
// across a link each batch costs a round trip), and neighbouring ones joined
// into one range when no more than this lies between them.
constexpr std::size_t requestsInFlight = 96;
constexpr std::uint64_t joinGap = 512;

struct MapBytes {
  std::vector<std::uint8_t> bytes;
  bool whole = false;  // the server sent the whole map
};

// The body, no more than limit bytes of it.
std::optional<std::vector<std::uint8_t>> readBody(RangeAnswer& answer, std::uint64_t limit) {
  return readBounded(*answer.body, answer.contentLength, limit);
}

// Bytes first to last of the map, or the whole map from a server that sent
// it so; each server asked at most once. wholeLimit bounds a whole answer.
// Nothing when no server gave them; answered: whether any server answered
// at all (a 404 is an answer: a source that holds no map).
std::optional<MapBytes> mapRange(RangeSource& source, std::uint64_t first, std::uint64_t last,
                                 std::uint64_t wholeLimit, bool* answered = nullptr) {
  ServerTries tries;
  const std::string wanted = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/";
  for (;;) {
    auto answer = source.fetchMap(ByteRange{first, last}, tries);
    if (!answer) return std::nullopt;
    if (answered) *answered = true;
    if (answer->contentDecoded) continue;
    if (answer->status == 200) {
      if (auto bytes = readBody(*answer, wholeLimit)) return MapBytes{std::move(*bytes), true};
      continue;
    }
    if (answer->status != 206 || !std::string_view(answer->contentRange).starts_with(wanted)) continue;
    auto bytes = readBody(*answer, last - first + 1);
    if (bytes && bytes->size() == last - first + 1) {
      source.used(*answer);
      return MapBytes{std::move(*bytes), false};
    }
  }
}

// The fine records by Range, neighbours joined, several requests in flight.
FineRecordsOf fineRecordsByRange(RangeSource& source, const base::TwoLevelMap& map) {
  return [&source, &map](std::span<const std::size_t> coarse) {
    std::vector<std::optional<std::vector<base::FineChunk>>> records(coarse.size());
    struct Group {
      std::size_t from = 0, to = 0;  // in coarse
      std::uint64_t first = 0, last = 0;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < coarse.size(); ++i) {
      const base::CoarseChunk& chunk = map.coarse[coarse[i]];
      const std::uint64_t at = map.fineRecordsAt(chunk), end = at + map.fineRecordsLength(chunk) - 1;
      if (!groups.empty() && at <= groups.back().last + 1 + joinGap) {
        groups.back().to = i + 1;
        groups.back().last = end;
      } else {
        groups.push_back({i, i + 1, at, end});
      }
    }
    auto fetchGroup = [&](const Group& group) {
      auto got = mapRange(source, group.first, group.last, 0);
      if (!got || got->whole) return;
      for (std::size_t i = group.from; i < group.to; ++i) {
        const base::CoarseChunk& chunk = map.coarse[coarse[i]];
        const auto at = static_cast<std::size_t>(map.fineRecordsAt(chunk) - group.first);
        auto decoded = base::decodeFineRecords(
            map, chunk, std::span(got->bytes).subspan(at, static_cast<std::size_t>(map.fineRecordsLength(chunk))));
        if (decoded) records[i] = std::move(*decoded);
      }
    };
    for (std::size_t begin = 0; begin < groups.size(); begin += requestsInFlight) {
      const std::size_t end = std::min(groups.size(), begin + requestsInFlight);
      std::vector<std::future<void>> inFlight;
      for (std::size_t g = begin + 1; g < end; ++g) {
        try {
          inFlight.push_back(std::async(std::launch::async, fetchGroup, std::cref(groups[g])));
        } catch (const std::system_error&) {
          fetchGroup(groups[g]);  // no thread to be had: here
        }
      }
      fetchGroup(groups[begin]);
      for (auto& request : inFlight) request.get();
    }
    return records;
  };
}

std::optional<DeltaPlan> planOfFormatOne(RangeSource& source, std::optional<std::uint64_t> size, std::uint64_t most,
                                         std::vector<std::string> sources) {
  if (size && *size < base::chunkMapFrom) return std::nullopt;  // format 1 maps none so small
  auto map = source.chunkMap();
  if (!map || (size && map->objectSize != *size) || map->objectSize > most) return std::nullopt;
  return DeltaPlan::make(*map, std::move(sources));
}

std::optional<DeltaPlan> planOfWholeMap(const std::vector<std::uint8_t>& bytes, std::uint64_t size,
                                        const base::Digest& digest, std::vector<std::string> sources) {
  if (base::chunkMapVersion(bytes) == 1) {
    auto map = base::decodeChunkMap(bytes, size, digest);
    if (!map) return std::nullopt;
    return DeltaPlan::make(*map, std::move(sources));
  }
  auto map = base::decodeTwoLevelMap(bytes, size, digest);
  if (!map || map->fine.size() != map->fineCount) return std::nullopt;
  return planFineReuse(*map, fineRecordsHeld(*map), std::move(sources));
}

}  // namespace

std::optional<DeltaPlan> planFromMap(RangeSource& source, std::optional<std::uint64_t> size, std::uint64_t most,
                                     const base::Digest& digest, std::vector<std::string> sources) {
  if (size && *size > most) return std::nullopt;
  const std::uint64_t bound = size.value_or(most);
  const std::uint64_t wholeLimit = std::max(base::twoLevelMapSizeLimit(bound), base::chunkMapSizeLimit(bound));
  bool answered = false;
  auto header = mapRange(source, 0, base::twoLevelHeaderSize - 1, wholeLimit, &answered);
  if (!header) {
    // A source that serves no map by range may still hold one of format 1.
    return answered ? std::nullopt : planOfFormatOne(source, size, most, std::move(sources));
  }
  const std::span<const std::uint8_t> bytes(header->bytes);
  const std::uint32_t version = base::chunkMapVersion(bytes);
  // Without a size beforehand the header's bounds the map; the object's digest still decides.
  const std::size_t sizeAt = version == 1 ? 32 : 44;
  const std::uint64_t objectSize =
      size ? *size : (bytes.size() >= sizeAt + 8 ? base::readLittleEndian<std::uint64_t>(bytes.data() + sizeAt) : most + 1);
  if (objectSize > most) return std::nullopt;
  if (header->whole) return planOfWholeMap(header->bytes, objectSize, digest, std::move(sources));

  // The rest of the head (of format 2 the coarse table, of format 1 the
  // whole map), whose length follows from the count the header names.
  std::uint64_t headLength = 0;
  if (version == 1) {
    const std::uint64_t count = base::readLittleEndian<std::uint32_t>(bytes.data() + 72);
    headLength = base::chunkMapHeaderSize + base::chunkRecordSize * count;
  } else if (version == 2) {
    const std::uint64_t count = base::readLittleEndian<std::uint32_t>(bytes.data() + 84);
    headLength = base::twoLevelHeaderSize + (base::coarseRecordFixed + base::digestBytesFor(count)) * count;
  }
  if (headLength <= bytes.size() || headLength > wholeLimit) return std::nullopt;
  auto rest = mapRange(source, bytes.size(), headLength - 1, wholeLimit);
  if (!rest) return std::nullopt;
  if (rest->whole) return planOfWholeMap(rest->bytes, objectSize, digest, std::move(sources));
  std::vector<std::uint8_t> head = std::move(header->bytes);
  head.insert(head.end(), rest->bytes.begin(), rest->bytes.end());
  if (version == 1) return planOfWholeMap(head, objectSize, digest, std::move(sources));
  auto map = base::decodeTwoLevelMap(head, objectSize, digest);
  if (!map) return std::nullopt;
  return planFineReuse(*map, fineRecordsByRange(source, *map), std::move(sources));
}

}  // namespace halvek::delta
