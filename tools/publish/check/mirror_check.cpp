/*
 * Reads a mirror folder, a release channel folder or both, and gathers the findings as lines of
 * text in three lists: what was read, faults and notes. checkMirror makes one Checker, whose run
 * goes through the client manifest with its objects, the update feed, leftover temporaries and
 * then the channel. A fault in one of these parts leaves the others to run, so one pass shows as
 * much as it can. The manifest's entries decide which objects are hashed, and objects and the
 * release archive share one chunk map check.
 */
#include "mirror_check.h"

#include <map>
#include <set>
#include <utility>

#include "base/digest.h"
#include "base/hex.h"
#include "base/names.h"
#include "common/buffer_bytes.h"
#include "common/chunk_maps.h"
#include "common/client_files.h"
#include "common/content_sum.h"
#include "common/signing.h"
#include "install/pe_image.h"
#include "common/mirror_names.h"
#include "common/stale_temporaries.h"
#include "launcher/launcher.h"
#include "install/launcher_image.h"
#include "platform/files.h"
#include "release/channel.h"
#include "release/release_record.h"
#include "selfupdate/update_feed.h"
#include "selfupdate/update_install.h"

namespace halvek::publish {
namespace {

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Which check of the launcher's a release record fails, and what to do.
std::string recordFaultText(release::RecordFault fault, std::string_view key) {
  const std::string again = "; publish the release again with \"halvek-publish release\"";
  // Goes with the four faults that can show only once the signature holds. The first two cases
  // leave it out, because there nothing has been verified yet.
  const std::string verified = "verifies with the key, but the launcher refuses its signed record: ";
  switch (fault) {
    case release::RecordFault::notDecoded:
      return "the record does not decode: it is not the JSON object of a Base64 \"Message\" and \"Signature\" "
             "that the launcher reads" + again;
    case release::RecordFault::signatureInvalid:
      return "the signature does not verify with this key (" + std::string(key) +
             "): the record was signed with another key, or changed after signing; check with the public key the "
             "launcher is built with (HALVEK_RELEASE_KEY), or --key with the key file \"release\" signs with";
    case release::RecordFault::messageNotDecoded:
      return verified + "it is no record of Version, SHA256, Entry and News" + again;
    case release::RecordFault::version: return verified + "its version is below 1" + again;
    case release::RecordFault::entry:
      return verified + "its entry is no path of the launcher's rule ending in \".exe\"" + again;
    case release::RecordFault::digest: return verified + "its SHA256 is no lowercase SHA-256 digest" + again;
  }
  return "refused";
}

// Carries the options, the progress display and the growing report through one run. The check
// methods return nothing; their result is what they append to report_, so a caller that wants to
// know whether something failed compares the number of faults before and after, as checkObjects
// does.
class Checker {
 public:
  explicit Checker(const CheckOptions& options) : options_(options), progress_(options.progress) {}

  CheckReport run() {
    // A channel that ships releases only has no mirror to check.
    if (!options_.mirror.empty()) {
      // A folder that is no mirror root gives this one fault instead of a series about everything
      // looked for below it. The channel is still checked afterwards.
      if (auto layout = requireMirrorRoot(options_.mirror); !layout) {
        fault(layout.error().message);
      } else {
        checkClient();
        checkFeed();
        const std::string client = options_.mirror + "/" + std::string(clientFolderOnMirror);
        noteTemporaries({client, client + "/" + std::string(base::objectFolderName),
                         client + "/" + std::string(replacedFolderName),
                         options_.mirror + "/" + std::string(updatesFolderName)});
      }
    }
    if (!options_.channel.empty()) {
      checkChannel();
      noteTemporaries({options_.channel});
    }
    progress_.finish();
    // The move empties report_, so run is meant to be called once for each Checker.
    return std::move(report_);
  }

 private:
  // Callers write "return fault(...)" in functions that return void: C++ allows returning a void
  // expression there, so a check reports and leaves in one statement.
  void fault(std::string text) { report_.faults.push_back(std::move(text)); }
  void checked(std::string text) { report_.checked.push_back(std::move(text)); }
  void note(std::string text) { report_.notes.push_back(std::move(text)); }

  // Left by interrupted runs: harmless to players, removed by the next
  // writing run or by prune.
  void noteTemporaries(const std::vector<std::string>& folders) {
    auto found = staleTemporaries(folders);
    if (!found) return fault(found.error().message);
    std::map<std::string, std::pair<std::size_t, std::int64_t>> byFolder;
    for (const auto& temporary : *found) {
      // The key is the path up to its last slash: "m/client/o/x" counts for "m/client/o". A new
      // entry starts at zero for both count and bytes, and the map's order makes the notes come
      // out sorted by folder.
      auto& tally = byFolder[temporary.path.substr(0, temporary.path.rfind('/'))];
      ++tally.first;
      tally.second += temporary.size;
    }
    for (const auto& [folder, tally] : byFolder) {
      note(staleTemporariesText(tally.first, tally.second, folder) + "; the next publish or prune removes them");
    }
  }

  void checkClient() {
    const std::string base = options_.mirror + "/" + std::string(clientFolderOnMirror);
    const std::string shown = std::string(clientFolderOnMirror) + "/" + options_.manifestName;
    auto manifest = readManifest(base + "/" + options_.manifestName);
    // Without a decoded manifest there is no list to hold the objects against, so the client part
    // ends here; run goes on to the feed.
    if (!manifest) {
      fault(shown + ": " + manifest.error().message);
      return;
    }
    std::uint64_t bytes = 0;
    // Counts entries, not contents: two files of 10 bytes with the same digest add 20 here, while
    // checkObjects, which reads each distinct digest once, adds 10 to its total.
    for (const auto& file : manifest->Files) bytes += static_cast<std::uint64_t>(file.Size);
    checked(shown + ": version " + std::to_string(manifest->Version) + ", " + std::to_string(manifest->Files.size()) +
            " files, " + std::to_string(bytes) + " bytes");
    checkNames(*manifest);
    checkObjects(base, *manifest);
    noteUnlisted(base, *manifest);
  }

  // Objects of earlier manifests stay for players still syncing them, until
  // "prune" finds them unneeded; a chunk map goes with its object.
  void noteUnlisted(const std::string& base, const sync::Manifest& manifest) {
    const std::string folder = base + "/" + std::string(base::objectFolderName);
    auto names = platform::listFolder(folder);
    if (!names) return;  // its absence is reported object by object
    std::set<std::string> listed;
    for (const auto& file : manifest.Files) listed.insert(file.Hash.text());
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    for (const auto& name : *names) {
      // A name that is not a bare digest, such as a chunk map's "<sha256>.chunks", is passed over,
      // so the count is of objects alone.
      if (!base::hexDigest(name) || listed.contains(name)) continue;
      auto info = platform::linkInfo(folder + "/" + name);
      // An entry that cannot be looked up is skipped without a fault: this method produces no more
      // than a note, and objects the manifest does list are examined by checkObject.
      if (!info || info->type != platform::FileType::regular) continue;
      ++count;
      bytes += static_cast<std::uint64_t>(info->size);
    }
    if (count == 0) return;
    note(std::string(base::objectFolderName) + "/: " + std::to_string(count) + (count == 1 ? " object" : " objects") +
         " (" + megabytes(bytes) + ") that " + options_.manifestName +
         " does not list; \"halvek-publish prune\" removes those that no recent manifest needs");
  }

  // The launcher takes both entries of a pair; a Windows client cannot hold both.
  void checkNames(const sync::Manifest& manifest) {
    // The views point into the manifest's own strings, which outlive this call.
    std::set<std::string_view> seen;
    std::vector<std::string_view> paths;
    for (const auto& file : manifest.Files) {
      // A path already seen is reported here and kept out of paths, so the case check below gets
      // distinct spellings and does not report a plain repetition as a collision. A path listed
      // three times gives two faults.
      if (seen.insert(file.Path).second) {
        paths.push_back(file.Path);
      } else {
        fault(inQuotes(file.Path) + " is listed more than once");
      }
    }
    if (auto collisions = checkCaseCollisions(paths); !collisions) fault(collisions.error().message);
  }

  void checkObjects(const std::string& base, const sync::Manifest& manifest) {
    struct Object {
      std::int64_t size;
      std::string_view path;  // the first entry that names it
    };
    std::map<base::Digest, Object> objects;  // in the order of the digests' texts
    // Keeps the order in which the manifest first names each digest. The map alone would lead
    // through the objects sorted by digest, and faults would then come in an order unrelated to
    // the manifest.
    std::vector<base::Digest> order;
    std::uint64_t allBytes = 0;
    for (const auto& file : manifest.Files) {
      // try_emplace leaves an existing entry alone, so the first size and path stay. If "a" lists
      // 10 bytes and "b" lists 12 under the same digest, the pair is a fault and the object on
      // disk is then measured against 10.
      auto [known, added] = objects.try_emplace(file.Hash, Object{file.Size, file.Path});
      if (added) {
        order.push_back(file.Hash);
        allBytes += static_cast<std::uint64_t>(file.Size);
      } else if (known->second.size != file.Size) {
        fault(inQuotes(known->second.path) + " and " + inQuotes(file.Path) + " have the same digest but sizes " +
              std::to_string(known->second.size) + " and " + std::to_string(file.Size) +
              ": one of them is always damaged on download");
      }
    }
    progress_.step("checking objects", order.size(), allBytes);
    // Taken after the loop above, so disagreeing sizes between entries do not count as faulty
    // objects. The difference below equals the number of faulty objects only because checkObject
    // adds at most one fault per call; a second fault for the same object would make the count too
    // high.
    std::size_t faultsBefore = report_.faults.size();
    for (const auto& digest : order) {
      const Object& object = objects.at(digest);
      checkObject(base, digest.text(), object.size, object.path);
      progress_.addFile();
    }
    const std::size_t damaged = report_.faults.size() - faultsBefore;
    checked(std::string(base::objectFolderName) + "/: " + std::to_string(order.size()) + " objects, " +
            (damaged == 0 ? "each present with its size and digest" : std::to_string(damaged) + " faulty"));
  }

  // Goes from cheap to costly: existence, type and size are settled by one lookup, and the content
  // is read only if they fit. Each failure returns at once, which keeps it to one fault per
  // object.
  void checkObject(const std::string& base, std::string_view digest, std::int64_t size, std::string_view path) {
    const std::string name = std::string(base::objectFolderName) + "/" + std::string(digest);
    const std::string of = name + " (" + inQuotes(path) + ")";
    const std::string disk = base + "/" + name;
    auto info = platform::fileInfo(disk);
    if (!info) return fault(of + ": " + info.error().message);
    // A file that is not there is a successful lookup with the type "missing"; the error above
    // means that the lookup itself failed.
    if (info->type == platform::FileType::missing) return fault(of + ": missing");
    if (info->type != platform::FileType::regular) return fault(of + ": not a regular file");
    if (info->size != size) {
      return fault(of + ": " + std::to_string(info->size) + " bytes, the manifest lists " + std::to_string(size));
    }
    auto sum = sumFile(disk, progress_);
    if (!sum) return fault(of + ": " + sum.error().message);
    if (*sum != digest) return fault(of + ": its content has the digest " + *sum);
    // Reached only with size and digest confirmed, so the map is compared with the content the
    // manifest means, and a difference is the map's fault.
    checkChunkMap(base + "/" + std::string(base::objectFolderName), digest, static_cast<std::uint64_t>(size), of);
  }

  // A map that does not fit its object, or whose chunks are not the object's,
  // would make players fetch more than they must or fall back to the whole
  // download; a missing one only the latter.
  void checkChunkMap(const std::string& folder, std::string_view name, std::uint64_t size, const std::string& of) {
    if (!hasChunkMap(size)) return;
    // The name is either a bare digest or, for a release archive, the digest followed by ".zip";
    // its first 64 characters are the digest in both cases.
    const std::string digest(name.substr(0, 64));
    auto map = readChunkMap(folder, name, size, digest);
    if (!map) return fault(of + ": " + map.error().message);
    // Two levels of answer: a failed read was a fault above, while an empty result means that no
    // map is there, which costs players traffic but breaks nothing.
    if (!*map) return note(of + ": no chunk map, so players holding an older copy download it whole");
    const std::string path = folder + "/" + std::string(name);
    bool same = false;
    // The stored map may be in either of two formats. The chunks are computed anew from the file
    // in the format found, since maps of different formats could not be compared with each other.
    if (const auto* formatOne = std::get_if<base::ChunkMap>(&**map)) {
      auto made = formatOneMapOfFile(path, size, digest);
      if (!made) return fault(of + ": " + made.error().message);
      same = made->chunks == formatOne->chunks;
    } else {
      const auto& stored = std::get<base::TwoLevelMap>(**map);
      auto made = chunkMapOfFile(path, size, digest);
      if (!made) return fault(of + ": " + made.error().message);
      same = made->coarse == stored.coarse && made->fine == stored.fine;
    }
    if (!same) return fault(of + ": its chunk map lists other chunks than its content has");
  }

  // The feed is optional: a mirror that publishes none simply offers no update.
  void checkFeed() {
    const std::string folder = options_.mirror + "/" + std::string(updatesFolderName);
    const std::string recordName = std::string(updatesFolderName) + "/" + std::string(selfupdate::readyRecordName);
    const std::string recordPath = options_.mirror + "/" + recordName;
    auto info = platform::fileInfo(recordPath);
    if (!info) return fault(recordName + ": " + info.error().message);
    if (info->type == platform::FileType::missing) {
      checked(recordName + ": none, so no launcher update is offered");
      return;
    }
    // The size is tested before the read, so an oversized record is refused without being loaded.
    if (info->type == platform::FileType::regular && static_cast<std::uint64_t>(info->size) > selfupdate::readyRecordLimit) {
      return fault(recordName + ": larger than the 64 KiB the launcher reads");
    }
    auto bytes = platform::readEntireFile(recordPath);
    if (!bytes) return fault(recordName + ": " + bytes.error().message);
    auto ready = selfupdate::parseReady(*bytes);
    if (!ready) return fault(recordName + ": the launcher refuses it (" + ready.error().message + ")");
    // A record without a digest is a valid way to offer nothing, so the launcher program is not
    // looked for, and its absence is no fault.
    if (ready->SHA256.empty()) {
      checked(recordName + ": version " + std::to_string(ready->Version) + " names no build, so no update is offered");
      return;
    }

    const std::string exeName = std::string(updatesFolderName) + "/" + std::string(selfupdate::launcherName);
    const std::string exePath = folder + "/" + std::string(selfupdate::launcherName);
    auto exe = platform::fileInfo(exePath);
    if (!exe) return fault(exeName + ": " + exe.error().message);
    if (exe->type == platform::FileType::missing) return fault(exeName + ": missing, but " + recordName + " names it");
    if (exe->type != platform::FileType::regular) return fault(exeName + ": not a regular file");
    if (static_cast<std::uint64_t>(exe->size) > selfupdate::launcherLimit) {
      return fault(exeName + ": larger than the 64 MiB the launcher downloads");
    }
    // The whole program is held in memory, which the limit just tested keeps bounded; the digest
    // and both image checks then work on the same bytes.
    auto build = platform::readEntireFile(exePath);
    if (!build) return fault(exeName + ": " + build.error().message);
    if (base::sha256Text(*build) != ready->SHA256) {
      return fault(exeName + ": its digest is not the one " + recordName + " names");
    }
    // Launchers set a build aside that their image check refuses.
    auto machine = install::peMachine(BufferBytes(*build));
    // The digest shows only that this is the file the record names. A record made for the wrong
    // program would pass that test, so the machine type and the launcher's marks are tested as
    // well.
    if (!machine || *machine != install::machineAmd64) return fault(exeName + ": not a Windows x64 program");
    if (auto marked = install::requireLauncherMarks(*build); !marked) {
      return fault(exeName + ": not a launcher build (" + marked.error().message + ")");
    }
    checked(recordName + ": version " + std::to_string(ready->Version) + ", " + exeName + " " +
            std::to_string(build->size()) + " bytes, sha256 " + ready->SHA256);
  }

  void checkChannel() {
    const std::string recordName = std::string(release::releaseRecordName);
    const std::string recordPath = options_.channel + "/" + recordName;
    auto info = platform::fileInfo(recordPath);
    if (!info) return fault("channel " + recordName + ": " + info.error().message);
    if (info->type == platform::FileType::missing) return fault("channel " + recordName + ": missing");
    if (info->type == platform::FileType::regular && static_cast<std::uint64_t>(info->size) > release::releaseRecordLimit) {
      return fault("channel " + recordName + ": larger than the 1 MiB the launcher reads");
    }
    auto bytes = platform::readEntireFile(recordPath);
    if (!bytes) return fault("channel " + recordName + ": " + bytes.error().message);
    // The hex text was tested for 32 bytes by checkMain; another caller of checkMirror has to hand
    // over such a key itself.
    const auto key = release::releaseKeyBytes(options_.releaseKey);
    auto checkedRecord =
        release::checkRecord(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), key);
    if (!checkedRecord.release) {
      return fault("channel " + recordName + ": " + recordFaultText(checkedRecord.fault, lowerHex(key)));
    }
    const auto& record = checkedRecord.release;
    // The file name is built from the record only after checkRecord has accepted it: a SHA256 that
    // is no lowercase digest has already ended the method as RecordFault::digest.
    const std::string archiveName = record->SHA256 + ".zip";
    const std::string archivePath = options_.channel + "/" + archiveName;
    auto archive = platform::fileInfo(archivePath);
    if (!archive) return fault("channel " + archiveName + ": " + archive.error().message);
    if (archive->type == platform::FileType::missing) {
      return fault("channel " + archiveName + ": missing, but " + recordName + " names it");
    }
    if (archive->type != platform::FileType::regular) return fault("channel " + archiveName + ": not a regular file");
    if (static_cast<std::uint64_t>(archive->size) > release::releaseArchiveLimit) {
      return fault("channel " + archiveName + ": larger than the 8 GiB the launcher downloads");
    }
    progress_.step("checking the archive", 1, static_cast<std::uint64_t>(archive->size));
    auto sum = sumFile(archivePath, progress_);
    if (!sum) return fault("channel " + archiveName + ": " + sum.error().message);
    if (*sum != record->SHA256) return fault("channel " + archiveName + ": its content has the digest " + *sum);
    // The archive takes the same path as an object here, with the channel folder in place of the
    // object folder.
    checkChunkMap(options_.channel, archiveName, static_cast<std::uint64_t>(archive->size), "channel " + archiveName);
    checked("channel " + recordName + ": version " + std::to_string(record->Version) + ", entry " +
            inQuotes(record->Entry) + ", " + archiveName + " " + std::to_string(archive->size) + " bytes");
  }

  // A reference, not a copy: the options must live until run has returned. checkMirror sees to
  // that by making the Checker and running it in one expression.
  const CheckOptions& options_;
  Progress progress_;
  CheckReport report_;
};

}  // namespace

CheckReport checkMirror(const CheckOptions& options) { return Checker(options).run(); }

}  // namespace halvek::publish
