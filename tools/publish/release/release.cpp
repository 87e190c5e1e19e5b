#include "release.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "archive.h"
#include "common/chunk_maps.h"
#include "base/base64.h"
#include "base/json_stream.h"
#include "base/json_write.h"
#include "common/content_sum.h"
#include "common/client_files.h"
#include "platform/files.h"
#include "common/published_file.h"
#include "common/release_reading.h"
#include "common/mirror_names.h"
#include "common/stale_temporaries.h"
#include "release/channel.h"
#include "release/release_record.h"
#include "release_check.h"
#include "common/signing.h"

namespace halvek::publish {
namespace {

constexpr std::string_view recordName = "release.json";

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The channel's release now: the version inside the record's signed bytes.
// The signature is not checked: this is the publisher's own channel, and a
// record that does not decode stops the release rather than being replaced.
Result<std::optional<release::Release>> currentRelease(const std::string& channel) {
  const std::string path = channel + "/" + std::string(recordName);
  auto info = platform::linkInfo(path);
  if (!info) return fail(info.error());
  if (info->type == platform::FileType::missing) return std::optional<release::Release>();
  auto record = readReleaseRecord(path);
  if (!record) return fail(record.error().message + "; the channel's current release is unknown");
  return std::optional<release::Release>(std::move(*record));
}

Result<std::optional<std::int64_t>> currentVersion(const std::string& channel) {
  auto current = currentRelease(channel);
  if (!current) return fail(current.error());
  if (!*current) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>((*current)->Version);
}

// What the launcher's release install fetches for a player who holds the
// previous release's archive: nothing when it is the same archive; else the
// new archive's map and what its plan fetches beyond the old archive's chunks;
// the whole archive without a map (below 1 MiB) or without the old archive's
// chunks to compare with.
PlayerFetch previousPlayerFetch(const std::string& channel, const release::Release& previous,
                                const std::string& archiveName, std::uint64_t archiveBytes, std::string_view digest) {
  PlayerFetch fetch{.previousVersion = previous.Version, .bytes = archiveBytes};
  if (previous.SHA256 == digest) {
    fetch.bytes = 0;
    fetch.how = "the same archive";
    return fetch;
  }
  if (!hasChunkMap(archiveBytes)) {
    fetch.how = "the whole archive: below 128 KiB it has no chunk map";
    return fetch;
  }
  const std::string previousName = previous.SHA256 + ".zip";
  auto previousInfo = platform::fileInfo(channel + "/" + previousName);
  std::optional<base::TwoLevelMap> old;
  if (previousInfo && previousInfo->type == platform::FileType::regular) {
    old = mapOfPublished(channel, previousName, static_cast<std::uint64_t>(previousInfo->size), previous.SHA256);
  }
  auto next = mapOfPublished(channel, archiveName, archiveBytes, digest);
  if (!old || !next) {
    fetch.how = "the whole archive: the previous archive " + previousName + " is not in the channel to compare with";
    return fetch;
  }
  fetch.bytes = bytesToFetch(*old, *next);
  fetch.how = "with chunk reuse of the previous archive";
  return fetch;
}

Result<void> keepReplacedRecord(const std::string& channel, std::optional<std::int64_t> version, std::int64_t now) {
  if (!version) return {};
  auto bytes = platform::readEntireFile(channel + "/" + std::string(recordName));
  if (!bytes) return fail(bytes.error());
  const std::string folder = channel + "/" + std::string(replacedFolderName);
  if (auto made = platform::createFolders(folder, publishedFolderMode); !made) return fail(made.error());
  return publishFile(folder, replacedManifestName(now, *version, recordName), *bytes);
}

Result<std::string> keyFileContent(const std::string& keyFile) {
  auto info = platform::fileInfo(keyFile);
  if (!info) return fail(info.error());
  if (info->type != platform::FileType::regular) return fail(keyFile + ": no key file there");
  return platform::readEntireFile(keyFile);
}

// The JSON of release.json: the record's bytes and their signature.
Result<std::string> signedRecord(const Seed& seed, const PublicKey& publicKey, const std::string& message) {
  auto signature = sign(seed, bytesOf(message));
  if (!signature) return fail(signature.error());
  // A record the launcher would refuse is not published.
  auto verified = verifySignature(publicKey, bytesOf(message), *signature);
  if (!verified) return fail(verified.error());
  if (!*verified) return fail("the signature made does not verify");
  base::OrderedValue record;
  record["Message"] = base::base64Encode(bytesOf(message));
  record["Signature"] = base::base64Encode(*signature);
  auto text = base::write(record);
  if (!text) return fail(text.error());
  if (text->size() > release::releaseRecordLimit) return fail("the release record is larger than 1 MiB: shorten the news");
  return text;
}

}  // namespace

Result<ReleaseSummary> publishRelease(const ReleaseOptions& options) {
  auto keyText = keyFileContent(options.keyFile);
  if (!keyText) return fail(keyText.error());
  auto seed = parseKeyFile(*keyText);
  if (!seed) return fail(options.keyFile + ": " + seed.error().message);
  auto publicKey = publicKeyOf(*seed);
  if (!publicKey) return fail(publicKey.error());

  PublishLock lock(options.channel, options.lock);
  if (auto held = lock.holdIfThere(); !held) return fail(held.error());
  auto files = clientFiles(options.clientFolder);
  if (!files) return fail(files.error());
  auto currentRecord = currentRelease(options.channel);
  if (!currentRecord) return fail(currentRecord.error());
  const std::optional<std::int64_t> current =
      *currentRecord ? std::optional<std::int64_t>((*currentRecord)->Version) : std::nullopt;
  if (auto checked = checkRelease(*files, {.version = options.version, .entry = options.entry, .current = current});
      !checked) {
    return fail(checked.error());
  }
  release::Release record{.Version = options.version, .SHA256 = std::string(64, '0'), .Entry = options.entry,
                          .News = options.news};
  // The record's form is proved before the archive is written (the news must be UTF-8 text).
  if (auto trial = release::encodeRelease(record); !trial) return fail("the news: " + trial.error().message);

  if (auto held = lock.hold(); !held) return fail(held.error());
  auto cleaned = removeStaleTemporaries({options.channel});
  if (!cleaned) return fail(cleaned.error());
  auto archive = platform::TemporaryFile::create(options.channel, temporaryPrefix);
  if (!archive) return fail(archive.error());
  if (auto closed = archive->close(); !closed) return fail(closed.error());
  Progress progress(options.progress);
  if (auto written = writeArchive(*files, archive->path(), progress); !written) return fail(written.error());
  if (auto mode = archive->setMode(publishedMode); !mode) return fail(mode.error());
  auto archiveInfo = platform::fileInfo(archive->path());
  if (!archiveInfo) return fail(archiveInfo.error());
  if (auto checked = checkArchiveSize(static_cast<std::uint64_t>(archiveInfo->size)); !checked) {
    return fail(checked.error());
  }
  const auto archiveBytes = static_cast<std::uint64_t>(archiveInfo->size);
  progress.step("summing the archive", 1, archiveBytes);
  auto digest = sumFile(archive->path(), progress);
  if (!digest) return fail(digest.error());
  record.SHA256 = *digest;

  auto message = release::encodeRelease(record);
  if (!message) return fail(message.error());
  auto recordText = signedRecord(*seed, *publicKey, *message);
  if (!recordText) return fail(recordText.error());

  // The archive first: a record in place never names an archive that is not there.
  ReleaseSummary summary{.files = files->size(), .archiveName = *digest + ".zip", .publicKey = lowerHex(*publicKey),
                         .archiveBytes = archiveBytes, .notes = std::move(*cleaned)};
  const std::string archivePath = options.channel + "/" + summary.archiveName;
  auto there = platform::linkInfo(archivePath);
  if (!there) return fail(there.error());
  if (there->type == platform::FileType::regular && static_cast<std::uint64_t>(there->size) == archiveBytes) {
    progress.step("checking the archive there", 1, archiveBytes);
    auto sum = sumFile(archivePath, progress);
    if (!sum) return fail(sum.error());
    summary.archiveReused = *sum == *digest;
  }
  progress.finish();
  summary.archiveRepaired = !summary.archiveReused && there->type != platform::FileType::missing;
  // A good archive there stays untouched (the temporary one goes with its owner).
  if (!summary.archiveReused) {
    if (auto committed = archive->commitAs(archivePath); !committed) return fail(committed.error());
  }
  // Its chunk map before the record, so that a player holding the release
  // before fetches only what changed.
  auto map = publishChunkMap(options.channel, summary.archiveName, archiveBytes, *digest, !summary.archiveReused);
  if (!map) return fail(map.error());
  summary.chunkMapWritten = *map;
  if (*currentRecord) {
    summary.playerFetch =
        previousPlayerFetch(options.channel, **currentRecord, summary.archiveName, archiveBytes, *digest);
  }
  // Once more right before the record goes live: a writer that does not take
  // the lock may have published another release meanwhile.
  auto live = currentVersion(options.channel);
  if (!live) return fail(live.error());
  if (*live != current && **live >= options.version) {
    return fail("version " + std::to_string(options.version) + " is no longer above release " +
                std::to_string(**live) + ", published in " + options.channel + " meanwhile; the record is not replaced");
  }
  // The record replaced is kept, dated, for "prune --channel" to know which
  // archives the players of recent releases may still fetch.
  if (auto kept = keepReplacedRecord(options.channel, *live, options.now); !kept) return fail(kept.error());
  if (auto written = publishFile(options.channel, std::string(recordName), *recordText); !written) {
    return fail(written.error());
  }
  return summary;
}

Result<std::string> writeNewKey(const std::string& keyFile) {
  auto key = generateUsableKey();
  if (!key) return fail(key.error());
  // The same public key must come back from the seed alone when releases are signed.
  auto derived = publicKeyOf(key->seed);
  if (!derived) return fail(derived.error());
  if (*derived != key->publicKey) return fail("libgcrypt derives another public key from the new private key");

  std::filesystem::path target(std::u8string(keyFile.begin(), keyFile.end()));
  const std::u8string parent = target.parent_path().u8string();
  const std::string folder = parent.empty() ? "." : std::string(parent.begin(), parent.end());
  // Written whole under a temporary name (mode 0600 from the start), then
  // linked to its name: the link fails if anything is there, so no existing
  // file is ever replaced.
  auto temporary = platform::TemporaryFile::create(folder, temporaryPrefix);
  if (!temporary) return fail(temporary.error());
  const std::string text = keyFileText(key->seed);
  if (auto written = temporary->write(bytesOf(text)); !written) return fail(written.error());
  if (auto closed = temporary->close(); !closed) return fail(closed.error());
  std::error_code error;
  std::filesystem::create_hard_link(std::filesystem::path(temporary->path()), target, error);
  if (error == std::errc::file_exists) return fail(keyFile + ": there is a file of that name already; it is kept");
  if (error) return fail(keyFile + ": " + error.message());
  return lowerHex(key->publicKey);
}

}  // namespace halvek::publish
