// The client manifest as a mirror's body, delivered in chunks of a size the
// input chooses. Refused as a whole or kept whole: a kept manifest has only
// entries the sync may act on.
#include <algorithm>

#include "base/names.h"
#include "base/path_rule.h"
#include "fuzz_input.h"
#include "platform/device_name.h"
#include "platform/https.h"
#include "sync/manifest.h"

namespace {

using halvek::fuzz::require;

class ChunkedBody final : public halvek::platform::HttpBody {
 public:
  ChunkedBody(std::span<const std::uint8_t> bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  halvek::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), bytes_.size(), chunk_});
    std::copy_n(bytes_.begin(), n, buffer.begin());
    bytes_ = bytes_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, so that a token split across reads is tried too.
  const std::size_t chunk = data[0] == 0 ? 65536 : data[0];
  ChunkedBody body(halvek::fuzz::bytesOf(data + 1, size - 1), chunk);
  auto manifest = halvek::sync::decodeManifest(body);
  if (!manifest) {
    require(manifest.error().message == halvek::sync::invalidManifestText, "manifest error text");
    return 0;
  }
  require(!manifest->Files.empty(), "a kept manifest lists files");
  for (const auto& file : manifest->Files) {
    require(halvek::base::valid(file.Path, halvek::platform::namesDevice), "manifest path passes the rule");
    require(file.Size >= 0 && static_cast<std::uint64_t>(file.Size) <= halvek::base::largestClientFile,
            "manifest size in range");
  }
  return 0;
}
