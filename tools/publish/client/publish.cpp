/*
 * Publishes a client folder into an out folder: reads the live manifest, settles a version, hashes
 * the client, stores each distinct content as an object with its chunk map, and swaps the manifest
 * last. publish drives the run and leaves the swap to replaceLiveManifest, which reads the live
 * manifest a second time. The summary is also working state: its previousVersion becomes the
 * readVersion of the swap, and its counts of objects and maps written help decide whether anything
 * changed. A failure before the swap returns with the old manifest still live, while objects
 * already committed stay.
 */
#include "publish.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "base/names.h"
#include "common/chunk_maps.h"
#include "common/content_sum.h"
#include "common/manifest_reading.h"
#include "common/mirror_names.h"
#include "base/paths.h"
#include "platform/disk_space.h"
#include "platform/files.h"
#include "common/published_file.h"
#include "common/stale_temporaries.h"

namespace halvek::publish {
namespace {

// Copies the file into the object folder, proving on the way that it still
// holds the content that was summed.
Result<void> writeObject(const ClientFile& file, const std::string& objectFolder, Progress& progress) {
  auto input = platform::InputFile::open(file.diskPath);
  if (!input) return fail(input.error());
  // The temporary is created in the object folder itself, so commitAs only renames within one
  // folder and the digest's name never shows a half-written object.
  auto output = platform::TemporaryFile::create(objectFolder, temporaryPrefix);
  if (!output) return fail(output.error());
  base::Sha256 digest;
  std::vector<std::uint8_t> buffer(1 << 20);
  std::int64_t copied = 0;
  for (;;) {
    auto n = input->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    // A read may fill only part of the buffer, so just the first n bytes are written and summed;
    // the rest is left over from the read before.
    std::span<const std::uint8_t> chunk(buffer.data(), *n);
    if (auto written = output->write(chunk); !written) return written;
    digest.update(chunk);
    copied += static_cast<std::int64_t>(*n);
    progress.addBytes(*n);
  }
  // Checked before the commit: a file edited since it was hashed would otherwise be stored under
  // the digest of other content. The digest catches an edit that keeps the size.
  if (copied != file.size || digest.finish() != file.digest) {
    return fail("\"" + file.path + "\" changed while it was published");
  }
  // Closing comes first, so that an error reported on close stops the commit. The mode is set
  // before the rename, so the object never appears under its name with another one.
  if (auto closed = output->close(); !closed) return closed;
  if (auto mode = output->setMode(publishedMode); !mode) return mode;
  return output->commitAs(objectFolder + "/" + file.digest);
}

// Compares entry by entry in list order, so the same files listed in another order count as
// different. The manifests' versions are left out, since a fresh version alone is no change.
bool sameFiles(const sync::Manifest& a, const sync::Manifest& b) {
  return std::ranges::equal(a.Files, b.Files, [](const sync::ManifestFile& x, const sync::ManifestFile& y) {
    return x.Path == y.Path && x.Size == y.Size && x.Hash == y.Hash && x.Keep == y.Keep && x.Exec == y.Exec;
  });
}

// wrong covers whatever stands at the name without being the expected content: not a regular file,
// another size or another digest. publish writes the object again for it, as for missing, but
// counts it as repaired.
enum class ObjectState { missing, right, wrong };

// An object is its name's content or nothing: a size that matches is not
// enough, since a copy damaged in place keeps its size. A dry run goes by the
// size alone.
Result<ObjectState> objectState(const std::string& objectPath, std::int64_t size, std::string_view digest,
                                bool bySizeOnly, Progress& progress) {
  auto info = platform::fileInfo(objectPath);
  if (!info) return fail(info.error());
  if (info->type == platform::FileType::missing) return ObjectState::missing;
  // Type and size come first because they cost no read; only a regular file of the right size is
  // worth hashing.
  if (info->type != platform::FileType::regular || info->size != size) return ObjectState::wrong;
  if (bySizeOnly) return ObjectState::right;
  auto sum = sumFile(objectPath, progress);
  if (!sum) return fail(sum.error());
  return *sum == digest ? ObjectState::right : ObjectState::wrong;
}

// Three states occur: both empty when there is no file, bytes alone when readManifest refuses it,
// and both set. A manifest without bytes does not occur.
struct Current {
  std::optional<sync::Manifest> manifest;  // when the launcher takes it
  std::optional<std::string> bytes;        // when there is a file at all
};

// A missing file is a success with both fields empty, and a file that cannot be read is an error.
// One that readManifest refuses only adds a note, and its bytes are still returned so that a copy
// can be kept.
Result<Current> currentManifest(const std::string& path, std::vector<std::string>& notes) {
  Current current;
  auto info = platform::fileInfo(path);
  if (!info) return fail(info.error());
  if (info->type == platform::FileType::missing) return current;
  auto bytes = platform::readEntireFile(path);
  if (!bytes) return fail(bytes.error());
  current.bytes = std::move(*bytes);
  auto manifest = readManifest(path);
  if (manifest) {
    current.manifest = std::move(*manifest);
  } else {
    // No launcher syncs from it, so its version binds nothing.
    notes.push_back(path + " is replaced without comparing versions: " + manifest.error().message);
  }
  return current;
}

// With now at 1000 and no version asked for, a previous version of 900 gives 1000, and one of 1000
// or 1005 gives 1001 or 1006, so the default always rises even when the clock lags. An explicit
// version of 1000 against a previous 1000 fails, or with force is taken and noted.
Result<std::int64_t> chosenVersion(const PublishOptions& options, const Current& current, PublishSummary& summary,
                                   const std::string& manifestPath) {
  if (!current.manifest) return options.version.value_or(options.now);
  const std::int64_t previous = current.manifest->Version;
  summary.previousVersion = previous;
  if (!options.version) return std::max(options.now, previous + 1);
  const std::int64_t version = *options.version;
  if (version > previous) return version;
  const std::string both = "version " + std::to_string(version) + " is not above version " +
                           std::to_string(previous) + " of the current manifest " + manifestPath;
  if (!options.force) return fail(both + "; --force publishes it all the same");
  // Set only when force was really needed: with a version above the previous one this line is not
  // reached, even if force was given.
  summary.forced = true;
  summary.notes.push_back("--force: " + both + ", published as asked");
  return version;
}

}  // namespace

Result<ReplacedLive> replaceLiveManifest(const LiveReplacement& how) {
  const std::string manifestPath = how.outFolder + "/" + how.manifestName;
  // What is live now: a writer that does not take the lock may have
  // published meanwhile, and its manifest is the one to compare with and to
  // keep a copy of.
  std::vector<std::string> notes;
  // The notes gathered here are dropped. A live manifest that cannot be parsed has no version to
  // compare, so it is replaced, and previousVersion stays at readVersion.
  auto live = currentManifest(manifestPath, notes);
  if (!live) return fail(live.error());
  ReplacedLive result{.previousVersion = how.readVersion};
  // Only a manifest other than the one first read is compared. If the run read version 100 and
  // wants 101, finding 101 live is refused, while finding 100 passes without a second look, as the
  // version was settled against it before. An empty readVersion differs from every version, so a
  // manifest that appeared meanwhile is compared too.
  if (live->manifest && live->manifest->Version != how.readVersion) {
    if (live->manifest->Version >= how.version && !how.force) {
      return fail("version " + std::to_string(how.version) + " is no longer above the live manifest " +
                  manifestPath + ", published meanwhile at version " + std::to_string(live->manifest->Version) +
                  "; nothing replaced");
    }
    result.previousVersion = live->manifest->Version;
  }
  // The copy first: once the new manifest is in place, prune must still know
  // what the players syncing the old one need.
  if (live->bytes && *live->bytes != how.text) {
    const std::string folder = how.outFolder + "/" + std::string(replacedFolderName);
    // Version 0 stands in the name when the replaced file had no readable version.
    const std::string name = replacedManifestName(how.now, result.previousVersion.value_or(0), how.manifestName);
    if (auto made = platform::createFolders(folder, publishedFolderMode); !made) return fail(made.error());
    if (auto written = publishFile(folder, name, *live->bytes); !written) return fail(written.error());
    result.keptCopy = std::string(replacedFolderName) + "/" + name;
  }
  // If this write fails, the dated copy made above stays behind.
  if (auto written = publishFile(how.outFolder, how.manifestName, how.text); !written) return fail(written.error());
  return result;
}

Result<PublishSummary> publish(const PublishOptions& options) {
  PublishSummary summary;
  const std::string manifestPath = options.outFolder + "/" + options.manifestName;
  if (auto layout = requireClientFolder(options.outFolder); !layout) return fail(layout.error());
  PublishLock lock(options.outFolder, options.lock);
  if (!options.dryRun) {
    // Comes before the live manifest is read; lock.hold further down comes before the first write.
    // A dry run calls neither.
    if (auto held = lock.holdIfThere(); !held) return fail(held.error());
  }
  auto current = currentManifest(manifestPath, summary.notes);
  if (!current) return fail(current.error());
  // Settled before hashing, because hashClient takes the version and because a refused one then
  // costs no read of the client folder.
  auto version = chosenVersion(options, *current, summary, manifestPath);
  if (!version) return fail(version.error());
  summary.version = *version;

  Progress progress(options.progress);
  auto client = hashClient(options.clientFolder, options.flags, *version, progress);
  if (!client) return fail(client.error());
  summary.files = client->files.size();
  auto carried = carryKeepFlags(current->manifest.value_or(sync::Manifest{}), client->manifest, options.flags);
  if (!carried) return fail(carried.error());
  summary.notes.insert(summary.notes.end(), carried->begin(), carried->end());

  const std::string objectFolder = options.outFolder + "/" + std::string(base::objectFolderName);
  std::set<std::string> handled;
  // Points into client->files, which must not be changed or moved until the object loop is done.
  std::vector<const ClientFile*> distinct;
  std::uint64_t distinctBytes = 0;
  for (const auto& file : client->files) {
    // Files of equal content share one object. Two equal files of 10 bytes and one of 5 give files
    // 3, objects 2 and distinctBytes 15.
    if (!handled.insert(file.digest).second) continue;
    distinct.push_back(&file);
    distinctBytes += static_cast<std::uint64_t>(file.size);
  }
  summary.objects = distinct.size();

  if (!options.dryRun) {
    // Must precede the cleaning, which could otherwise remove the temporaries of another publish
    // still at work in these folders.
    if (auto held = lock.hold(); !held) return fail(held.error());
    auto cleaned = removeStaleTemporaries(
        {options.outFolder, objectFolder, options.outFolder + "/" + std::string(replacedFolderName)});
    if (!cleaned) return fail(cleaned.error());
    summary.notes.insert(summary.notes.end(), cleaned->begin(), cleaned->end());
    if (auto made = platform::createFolders(objectFolder, publishedFolderMode); !made) return fail(made.error());
  }
  progress.step(options.dryRun ? "looking up objects" : "writing objects", distinct.size(), distinctBytes);
  std::uint64_t bytesLeft = distinctBytes;  // of the objects not yet looked at, this one included
  for (const ClientFile* file : distinct) {
    auto state = objectState(objectFolder + "/" + file->digest, file->size, file->digest, options.dryRun, progress);
    if (!state) return fail(state.error());
    const auto size = static_cast<std::uint64_t>(file->size);
    if (*state == ObjectState::right) {
      ++summary.keptObjects;
      summary.bytesReused += size;
      // Listed again (a rollback lists old objects): prune judges age by this time.
      if (!options.dryRun) {
        const std::string objectPath = objectFolder + "/" + file->digest;
        // Seconds become nanoseconds: 1,700,000,000 turns into 1.7e18, which still fits a signed
        // 64-bit integer.
        if (auto touched = platform::setModifiedTime(objectPath, options.now * 1'000'000'000); !touched) {
          return fail(touched.error());
        }
      }
    } else {
      // The conditional picks the counter itself, and the increment applies to it. A dry run
      // counts here too, so its summary tells what a real run would do.
      ++(*state == ObjectState::missing ? summary.newObjects : summary.repairedObjects);
      summary.bytesWritten += size;
      if (!options.dryRun) {
        if (auto written = writeObject(*file, objectFolder, progress); !written) {
          // A full disk most often: say which file and how much was still to come.
          return fail("writing the object of " + file->path + " (" + std::to_string(size) + " bytes) into " +
                      objectFolder + ": " + written.error().message + "; this publish had up to " +
                      std::to_string(bytesLeft) + " bytes still to write");
        }
      }
    }
    if (!options.dryRun) {
      // An object written just now gets a new map whatever lies beside it. For a kept object a map
      // is written only if none fits, and that counts in mapsWritten and so rules out unchanged.
      auto map = publishChunkMap(objectFolder, file->digest, size, file->digest, *state != ObjectState::right);
      if (!map) return fail(map.error());
      if (*map) ++summary.mapsWritten;
    }
    // Subtracted only after the object is done, so a failure message includes it: with objects of
    // 10 and 5 bytes, failing on the first reports 15 and on the second 5. Later objects may
    // already be there, hence "up to".
    bytesLeft -= static_cast<std::uint64_t>(file->size);
    progress.addFile();
  }
  progress.finish();
  if (options.dryRun) {
    // Where the objects would go, or the nearest folder above that exists.
    std::string there = objectFolder;
    for (;;) {
      auto info = platform::fileInfo(there);
      if (info && info->type == platform::FileType::folder) break;
      const std::string up = base::folderOf(there);
      if (up == there) break;
      // A relative path runs out of parents as an empty string, which stands for the working
      // folder. The test above ends the climb at a root, whose parent is itself.
      there = up.empty() ? std::string(".") : up;
    }
    if (auto free = platform::freeBytes(there)) summary.freeBytes = *free;
  }

  // Rendered before client->manifest is moved into the summary below.
  const std::string text = manifestText(client->manifest);
  // The same files as the live manifest, every object there: a new version
  // would only make every player check again.
  summary.unchanged = !options.force && current->manifest &&
                      summary.newObjects + summary.repairedObjects + summary.mapsWritten == 0 &&
                      sameFiles(*current->manifest, client->manifest);
  // Moved only now, because sameFiles above still needed both manifests.
  summary.current = std::move(current->manifest);
  summary.next = std::move(client->manifest);
  // An unchanged summary still carries the version that was chosen, though no manifest with that
  // version goes live.
  if (options.dryRun || summary.unchanged) return summary;

  auto replaced = replaceLiveManifest({.outFolder = options.outFolder,
                                       .manifestName = options.manifestName,
                                       .text = text,
                                       .version = *version,
                                       .readVersion = summary.previousVersion,
                                       .force = options.force,
                                       .now = options.now});
  if (!replaced) return fail(replaced.error());
  // Taken over because another manifest may have gone live since the run first read it.
  summary.previousVersion = replaced->previousVersion;
  summary.keptCopy = std::move(replaced->keptCopy);
  return summary;
}

}  // namespace halvek::publish
