// Publishing a client folder for the mirrors: the manifest that lists every
// file, and each distinct content once as an object named by its SHA-256.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "common/client_manifest.h"
#include "common/progress.h"
#include "common/publish_lock.h"
#include "sync/manifest.h"

namespace halvek::publish {

struct PublishOptions {
  std::string clientFolder;
  std::string outFolder;
  std::string manifestName;
  // None: the current Unix time, or one above the current manifest's version
  // when that is not below it.
  std::optional<std::int64_t> version;
  ManifestFlags flags;
  bool force = false;   // a version not above the current manifest's, on purpose
  bool dryRun = false;  // read and hash, write nothing
  std::int64_t now = 0;  // Unix seconds: the default version, and the date of a replaced manifest's copy
  ProgressOutput progress;
  LockWait lock;  // for the out folder's publish lock
};

struct PublishSummary {
  std::size_t files = 0;
  std::size_t objects = 0;          // distinct contents
  std::size_t newObjects = 0;       // of those, not there before
  std::size_t repairedObjects = 0;  // there, but of another size or content: written again
  std::size_t keptObjects = 0;      // there with the right content
  std::uint64_t bytesWritten = 0;   // of objects (a dry run: would be)
  std::uint64_t bytesReused = 0;
  std::size_t mapsWritten = 0;      // chunk maps beside objects of 128 KiB and more, made anew
  std::int64_t version = 0;
  std::optional<std::int64_t> previousVersion;  // of the manifest replaced
  bool forced = false;     // the version is not above the previous one
  bool unchanged = false;  // the live manifest lists the same files, all there: nothing written
  std::string keptCopy;    // the replaced manifest's dated copy below the out folder; empty: none
  std::vector<std::string> notes;
  std::optional<std::uint64_t> freeBytes;  // a dry run: the space left where the objects go
  // The manifests before and after, for a dry run to show the change.
  std::optional<sync::Manifest> current;
  sync::Manifest next;
};

// Objects are written before the manifest, each by temporary file and rename,
// each of 128 KiB and more followed by its chunk map (o/<sha256>.chunks),
// so a mirror serving the folder while it is published never lists a file it
// cannot serve. An object already there is kept only when its content has its
// digest; otherwise it is written again. The manifest replaced is kept as a
// dated copy for "prune". Nothing is written when a path or a size would make
// the launcher refuse the manifest, or a Windows client could not hold the
// files (names Windows cannot create, control characters, paths that differ
// only in letter case), or when the version is not above the current
// manifest's without force, nor when the live manifest already lists the same
// files and every object is there (force publishes it all the same). The whole run holds the out folder's publish lock,
// and the version is compared again with the live manifest's right before the
// new one takes its place. A dry run reads the mirror's objects by their
// sizes only, so as to cost one read of the client folder.
Result<PublishSummary> publish(const PublishOptions& options);

// The last step of a publish, and of a rollback: under the out folder's lock,
// text goes live as the manifest. The live one is compared again (a writer
// that took no lock may have published another since readVersion was read)
// and kept as its dated copy in replaced/ first.
struct LiveReplacement {
  std::string outFolder;
  std::string manifestName;
  std::string text;
  std::int64_t version = 0;
  std::optional<std::int64_t> readVersion;  // of the live manifest when the run began
  bool force = false;
  std::int64_t now = 0;
};
struct ReplacedLive {
  std::optional<std::int64_t> previousVersion;
  std::string keptCopy;  // below the out folder; empty: none
};
Result<ReplacedLive> replaceLiveManifest(const LiveReplacement& how);

}  // namespace halvek::publish
