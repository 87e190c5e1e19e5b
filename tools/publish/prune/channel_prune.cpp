/*
 * Removes archives from a release channel that neither the live record nor the newest replaced
 * records name, along with the replaced records beyond the number to keep. It first collects the
 * digests still needed, and any record it cannot read stops the run before a file is removed. A
 * dry run takes the same path and fills the same summary, but skips the lock, the removals and the
 * cleanup of temporaries.
 */
#include "channel_prune.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/hex.h"
#include "common/mirror_names.h"
#include "common/release_reading.h"
#include "common/stale_temporaries.h"
#include "platform/files.h"
#include "release/channel.h"

namespace halvek::publish {
namespace {

constexpr std::string_view archiveSuffix = ".zip";

// The digest an archive or its map is named by, or nothing for any other file.
std::optional<std::string> archiveDigest(const std::string& name) {
  std::string_view rest = name;
  if (rest.ends_with(chunkMapSuffix)) rest.remove_suffix(chunkMapSuffix.size());
  if (!rest.ends_with(archiveSuffix)) return std::nullopt;
  rest.remove_suffix(archiveSuffix.size());
  if (!base::hexDigest(rest)) return std::nullopt;
  return std::string(rest);
}

}  // namespace

Result<ChannelPruneSummary> pruneChannel(const ChannelPruneOptions& options) {
  ChannelPruneSummary summary;
  const std::string recordName(release::releaseRecordName);
  PublishLock lock(options.channel, options.lock);
  if (!options.dryRun) {
    if (auto held = lock.holdIfThere(); !held) return fail(held.error());
  }
  // Without it, every archive would look unneeded.
  auto live = readReleaseRecord(options.channel + "/" + recordName);
  if (!live) return fail(live.error().message + "; nothing removed");
  std::set<std::string> listed{live->SHA256};
  summary.recordsRead = 1;

  const std::string copyFolder = options.channel + "/" + std::string(replacedFolderName);
  std::vector<std::pair<ReplacedManifest, std::string>> copies;
  if (auto info = platform::linkInfo(copyFolder); info && info->type == platform::FileType::folder) {
    auto names = platform::listFolder(copyFolder);
    if (!names) return fail(names.error());
    for (auto& name : *names) {
      if (auto when = parseReplacedManifestName(name, recordName)) copies.emplace_back(*when, std::move(name));
    }
  }
  // Newest first, because the loop below keeps by position; copies of the same time are ordered by
  // name, so repeated runs choose the same ones.
  std::ranges::sort(copies, [](const auto& a, const auto& b) {
    return a.first.replacedAt != b.first.replacedAt ? a.first.replacedAt > b.first.replacedAt : a.second > b.second;
  });
  std::vector<std::string> expired;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // With keepRecords 2 and five copies, indexes 0 and 1 are read and their archives protected,
    // and 2 to 4 expire unread. With 0, just the live record protects anything.
    if (i >= options.keepRecords) {
      expired.push_back(copies[i].second);
      continue;
    }
    auto record = readReleaseRecord(copyFolder + "/" + copies[i].second);
    // Its players may still need its archive: judging it as naming none would remove it.
    if (!record) return fail(record.error().message + "; nothing removed (restore or remove that copy)");
    listed.insert(record->SHA256);
    ++summary.recordsRead;
  }

  auto names = platform::listFolder(options.channel);
  if (!names) return fail(names.error());
  std::ranges::sort(*names);
  // Notes the name before the dry-run test, so a dry run lists what a real one would remove.
  auto remove = [&](const std::string& path, const std::string& shown) -> Result<void> {
    summary.removed.push_back(shown);
    if (options.dryRun) return {};
    if (auto removed = platform::removeFile(path); !removed) return fail(removed.error());
    return {};
  };
  for (const auto& name : *names) {
    auto digest = archiveDigest(name);
    if (!digest) continue;
    const std::string path = options.channel + "/" + name;
    auto info = platform::linkInfo(path);
    if (!info) return fail(info.error());
    if (info->type != platform::FileType::regular) continue;
    const bool map = name.ends_with(chunkMapSuffix);
    if (listed.contains(*digest)) {
      // Maps are not counted, here or below: the archive figures and removedBytes cover the ".zip"
      // files alone.
      if (!map) ++summary.keptArchives;
      continue;
    }
    if (auto removed = remove(path, name); !removed) return fail(removed.error());
    if (!map) {
      ++summary.removedArchives;
      summary.removedBytes += static_cast<std::uint64_t>(info->size);
    }
  }
  // Expired copies go after the archives, so a failed archive removal leaves them in place for the
  // next run.
  for (const auto& name : expired) {
    if (auto removed = remove(copyFolder + "/" + name, std::string(replacedFolderName) + "/" + name); !removed) {
      return fail(removed.error());
    }
    ++summary.removedCopies;
  }
  if (!options.dryRun) {
    auto cleaned = removeStaleTemporaries({options.channel, copyFolder});
    if (!cleaned) return fail(cleaned.error());
    summary.notes.insert(summary.notes.end(), cleaned->begin(), cleaned->end());
  }
  return summary;
}

}  // namespace halvek::publish
