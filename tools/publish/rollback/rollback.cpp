/*
 * Makes the content of an earlier manifest live again under a new version number. rollback takes
 * the publish lock, reads the live manifest, lets chosenCopy pick a replaced one and has
 * objectsThere check the objects it lists; only then is the live manifest replaced. The lock comes
 * before the first read, so the choice of copy and the new version rest on what is live while it
 * is held. A failure in any step before the replacement leaves the live manifest as it was.
 */
#include "rollback.h"

#include <algorithm>
#include <set>
#include <vector>

#include "base/names.h"
#include "client/publish.h"
#include "common/client_manifest.h"
#include "common/content_sum.h"
#include "common/manifest_reading.h"
#include "common/mirror_names.h"
#include "platform/files.h"

namespace halvek::publish {
namespace {

// A file of the copy folder with the version and time parsed from its name. The name itself is
// kept to break ties and to open the file later.
struct Candidate {
  std::string name;
  ReplacedManifest when;
};

// The copy to go back to: the latest replaced one, or the latest of that version.
Result<Candidate> chosenCopy(const std::string& copyFolder, const RollbackOptions& options) {
  auto names = platform::listFolder(copyFolder);
  if (!names) return fail(copyFolder + ": " + names.error().message + "; no replaced manifest to go back to");
  std::optional<Candidate> best;
  for (const auto& name : *names) {
    auto when = parseReplacedManifestName(name, options.manifestName);
    // A name that does not parse as a copy of this manifest is skipped, not reported, so other
    // files may lie in the folder. Without options.to every version qualifies.
    if (!when || (options.to && when->version != *options.to)) continue;
    // The result does not depend on the order of the listing. Of copies replaced at 100 and 200
    // the second wins; two replaced at 200 are decided by the greater name.
    if (!best || when->replacedAt > best->when.replacedAt ||
        (when->replacedAt == best->when.replacedAt && name > best->name)) {
      best = Candidate{name, *when};
    }
  }
  if (!best) {
    return fail(options.to ? copyFolder + " holds no replaced manifest of version " + std::to_string(*options.to)
                           : copyFolder + " holds no replaced manifest to go back to");
  }
  return *best;
}

// Every object the manifest lists, there with its size and content.
Result<void> objectsThere(const sync::Manifest& manifest, const std::string& objectFolder, std::int64_t now,
                          Progress& progress) {
  std::set<std::string> seen;
  std::vector<const sync::ManifestFile*> distinct;
  std::uint64_t bytes = 0;
  for (const auto& file : manifest.Files) {
    // Files with equal content share one object, so three files with two digests give two checks,
    // and the byte total for the progress counts each object once.
    if (!seen.insert(file.Hash.text()).second) continue;
    distinct.push_back(&file);
    bytes += static_cast<std::uint64_t>(file.Size);
  }
  progress.step("checking objects", distinct.size(), bytes);
  // The pointers lead into manifest.Files, which must not change while this runs. The first bad
  // object ends the loop; the ones before it already carry the new modification time.
  for (const sync::ManifestFile* file : distinct) {
    const std::string path = objectFolder + "/" + file->Hash.text();
    const std::string refused = "; nothing rolled back (\"check\" names every fault; publish the client again instead)";
    auto info = platform::fileInfo(path);
    if (!info) return fail(info.error());
    if (info->type != platform::FileType::regular) return fail(path + ", listed for " + file->Path + ": missing" + refused);
    // Comparing sizes first spares reading a whole object whose length already shows that it is
    // wrong.
    if (info->size != file->Size) {
      return fail(path + ", listed for " + file->Path + ": " + std::to_string(info->size) + " bytes, not " +
                  std::to_string(file->Size) + refused);
    }
    auto sum = sumFile(path, progress);
    if (!sum) return fail(sum.error());
    if (*sum != file->Hash.text()) return fail(path + ", listed for " + file->Path + ": other content" + refused);
    // Listed again: young again for prune.
    if (auto touched = platform::setModifiedTime(path, now * 1'000'000'000); !touched) return fail(touched.error());
    progress.addFile();
  }
  progress.finish();
  return {};
}

}  // namespace

Result<RollbackSummary> rollback(const RollbackOptions& options) {
  if (auto layout = requireMirrorRoot(options.root); !layout) return fail(layout.error());
  const std::string client = options.root + "/" + std::string(clientFolderOnMirror);
  // The lock is held in this local until the function returns, so it covers both reads, the object
  // check and the replacement.
  auto lock = holdPublishLock(client, options.lock);
  if (!lock) return fail(lock.error());
  const std::string livePath = client + "/" + options.manifestName;
  auto live = readManifest(livePath);
  if (!live) return fail(livePath + ": " + live.error().message + "; nothing rolled back");
  const std::string copyFolder = client + "/" + std::string(replacedFolderName);
  auto copy = chosenCopy(copyFolder, options);
  if (!copy) return fail(copy.error());
  auto content = readManifest(copyFolder + "/" + copy->name);
  if (!content) return fail(copyFolder + "/" + copy->name + ": " + content.error().message + "; nothing rolled back");
  Progress progress(options.progress);
  if (auto there = objectsThere(*content, client + "/" + std::string(base::objectFolderName), options.now, progress); !there) {
    return fail(there.error());
  }
  // The version is the current time unless the live one has reached it: live 300 at time 400 gives
  // 400, live 400 at time 400 gives 401. The summary is built before content->Version is
  // overwritten, because .content must keep the old number.
  RollbackSummary summary{.from = live->Version,
                          .content = content->Version,
                          .version = std::max(options.now, live->Version + 1),
                          .files = content->Files.size(),
                          .copy = std::string(replacedFolderName) + "/" + copy->name};
  // This has to precede manifestText below, or the written manifest would carry the old version
  // instead of the new one.
  content->Version = summary.version;
  auto replaced = replaceLiveManifest({.outFolder = client,
                                       .manifestName = options.manifestName,
                                       .text = manifestText(*content),
                                       .version = summary.version,
                                       .readVersion = live->Version,
                                       .force = false,
                                       .now = options.now});
  if (!replaced) return fail(replaced.error());
  summary.keptCopy = std::move(replaced->keptCopy);
  return summary;
}

}  // namespace halvek::publish
