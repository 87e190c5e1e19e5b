/*
 * Builds chunk maps for a test mirror's objects with the program's own chunking code, and adds up
 * how much a download asked for. A map is computed from the finished object file and then written
 * next to it, so the objects must be complete before the maps are made. Failures are thrown as
 * exceptions, which end the test that needed the map.
 */
#include "support/chunk_maps.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/files.h"

namespace halvek::testing {

std::string randomBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  // The xorshift state must not be zero, as it would stay zero; the seed therefore has to differ
  // from this constant.
  std::uint32_t x = 2463534242u ^ seed;
  for (auto& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

base::ChunkMap chunkMapOf(const std::filesystem::path& object) {
  auto in = platform::InputFile::open(object.string());
  if (!in) throw std::runtime_error(in.error().message);
  auto records = base::chunkRecords(*in);
  if (!records) throw std::runtime_error(records.error().message);
  // The file is read a second time here, so it must not change in between.
  auto digest = platform::sum(object.string());
  if (!digest) throw std::runtime_error(digest.error().message);
  return base::ChunkMap{.objectSize = std::filesystem::file_size(object),
                        .objectDigest = *base::Digest::fromText(*digest),
                        .chunks = std::move(*records)};
}

void writeChunkMap(const std::filesystem::path& object, const base::ChunkMap& map) {
  const std::vector<std::uint8_t> bytes = base::encodeChunkMap(map);
  std::ofstream out(object.string() + ".chunks", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write the map of " + object.string());
}

void writeChunkMaps(const std::filesystem::path& objectFolder) {
  for (const auto& entry : std::filesystem::directory_iterator(objectFolder)) {
    const auto name = entry.path().filename().string();
    // Objects have 64-character names. That skips the maps themselves, whose names have 71, even
    // when one just written turns up in this loop.
    if (name.size() != 64 || !entry.is_regular_file() || entry.file_size() < base::chunkMapFrom) continue;
    writeChunkMap(entry.path(), chunkMapOf(entry.path()));
  }
}

std::uint64_t bytesAskedFor(const std::vector<RecordedRequest>& requests, std::uint64_t objectSize) {
  std::uint64_t total = 0;
  for (const RecordedRequest& request : requests) {
    const std::string range = request.header("Range");
    const auto dash = range.find('-');
    // Anything without a usable range counts as a request for the whole object.
    if (!range.starts_with("bytes=") || dash == std::string::npos) {
      total += objectSize;
      continue;
    }
    const std::uint64_t first = std::stoull(range.substr(6, dash - 6));
    // Both ends are inclusive. For an object of 100 bytes, "bytes=90-" and "bytes=90-200" both end
    // at 99 and count 10.
    const std::uint64_t last =
        dash + 1 == range.size() ? objectSize - 1 : std::min<std::uint64_t>(objectSize - 1, std::stoull(range.substr(dash + 1)));
    total += last + 1 - first;
  }
  return total;
}

}  // namespace halvek::testing
