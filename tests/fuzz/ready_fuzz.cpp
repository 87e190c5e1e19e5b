// The launcher update record: a record that passes carries only digests the
// update may act on, and never asks a build of unknown version to update.
#include "base/hex.h"
#include "fuzz_input.h"
#include "selfupdate/update_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  namespace selfupdate = halvek::selfupdate;
  auto info = selfupdate::parseReady(halvek::fuzz::textOf(data, size));
  if (!info) {
    const auto& message = info.error().message;
    require(message == selfupdate::invalidReadyText || message == selfupdate::invalidReadyDigestText,
            "ready.json error text");
    return 0;
  }
  require(info->SHA256.empty() || halvek::base::hexDigest(info->SHA256), "ready digest is hex or empty");
  require(info->MacOS.SHA256.empty() || halvek::base::hexDigest(info->MacOS.SHA256), "macOS digest is hex or empty");
  require(!selfupdate::needUpdate(0, *info, info->SHA256), "a build of unknown version never updates");
  if (selfupdate::needUpdate(1, *info, info->SHA256)) {
    require(info->Version > 1 && !info->SHA256.empty(), "an update is newer and has a digest");
  }
  return 0;
}
