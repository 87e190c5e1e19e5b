/*
 * Guards a sync against a mirror that lags behind what was already installed. The remembered
 * version is read from its file, passed in as the floor for fetching a manifest, and raised once a
 * newer one is recorded. Fetching takes the usual failover's answer first and asks the other
 * mirrors one by one only when that answer is too old.
 */
#include "sync/synced_version.h"

#include <algorithm>

#include "platform/files.h"

namespace halvek::sync {
namespace {

// An equal version passes: with 7 synced, 7 is accepted and 6 is stale.
bool stale(const Manifest& manifest, std::int64_t synced) {
  return synced > 0 && manifest.Version > 0 && manifest.Version < synced;
}

Result<Manifest> fetchFrom(MirrorClient& mirrors, std::size_t index) {
  auto answer = mirrors.requestFrom(mirrors.mirrors()[index], mirrors.config().manifestName);
  if (!answer) return fail(answer.error());
  if (!answer->body) return fail(invalidManifestText);
  return decodeManifest(*answer->body);
}

}  // namespace

std::string staleMirrorsText(std::int64_t offered, std::int64_t synced) {
  return "Серверы обновлений отдают старую версию клиента (" + std::to_string(offered) + ", а уже была " +
         std::to_string(synced) + ")";
}

std::int64_t readSyncedVersion(const std::string& path) {
  auto text = platform::readEntireFile(path);
  if (!text) return 0;
  std::int64_t version = 0;
  for (char c : *text) {
    if (c == '\n') break;
    // The bound is tested before multiplying, so the next digit cannot overflow. A carriage return
    // or space also makes the result 0.
    if (c < '0' || c > '9' || version > (INT64_MAX - 9) / 10) return 0;
    version = version * 10 + (c - '0');
  }
  return version;
}

Result<void> rememberSyncedVersion(const std::string& path, std::int64_t version) {
  if (version <= 0 || version <= readSyncedVersion(path)) return {};
  return platform::writeFileInPlace(path, std::to_string(version) + "\n", 0600);
}

Result<Manifest> fetchCurrentManifest(MirrorClient& mirrors, std::int64_t synced) {
  auto manifest = fetchManifest(mirrors);
  if (!manifest || !stale(*manifest, synced)) return manifest;
  std::int64_t offered = manifest->Version;
  const auto count = mirrors.mirrors().size();
  // Starts one past the remembered mirror and wraps: of three with 2 remembered, 0 then 1 are
  // asked.
  const auto first = static_cast<std::size_t>(mirrors.rememberedMirror()) % count;
  for (std::size_t step = 1; step < count; ++step) {
    const std::size_t index = (first + step) % count;
    auto other = fetchFrom(mirrors, index);
    if (!other) continue;  // this mirror cannot help; the next may
    if (!stale(*other, synced)) {
      mirrors.remember(static_cast<std::int32_t>(index));
      return other;
    }
    offered = std::max(offered, other->Version);
  }
  return fail(staleMirrorsText(offered, synced));
}

}  // namespace halvek::sync
