/*
 * Publishes a launcher executable by reading it whole into memory, checking it, settling its
 * version and then writing the executable followed by its update record. The digest, the image
 * checks and the published file all use that one copy in memory. Refusals that depend on the build
 * come before the first write, and the comparison with the current record runs twice, before the
 * writes and between them. What force lets through is gathered as notes for the caller to show.
 */
#include "launcher.h"

#include <algorithm>
#include <vector>

#include "base/digest.h"
#include "base/json_write.h"
#include "common/buffer_bytes.h"
#include "common/cli.h"
#include "install/pe_image.h"
#include "platform/files.h"
#include "common/published_file.h"
#include "common/stale_temporaries.h"
#include "selfupdate/update_feed.h"
#include "selfupdate/update_install.h"
#include "install/launcher_image.h"

namespace halvek::publish {
namespace {

// The whole file, or an error once it proves longer than limit.
Result<std::string> readAtMost(const std::string& path, std::uint64_t limit, Progress& progress) {
  auto input = platform::InputFile::open(path);
  if (!input) return fail(input.error());
  std::string bytes;
  std::vector<std::uint8_t> buffer(256 * 1024);
  for (;;) {
    auto n = input->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    progress.addBytes(*n);
    if (bytes.size() > limit) {
      // The shift turns bytes into whole MiB: 67108864 >> 20 is 64.
      return fail(path + ": larger than " + std::to_string(limit >> 20) + " MiB, which the launcher refuses to download");
    }
  }
}

// The version to publish: the image's own, unless force lets another through.
Result<std::int64_t> chosenVersion(const LauncherOptions& options, const std::string& bytes,
                                   std::vector<std::string>& notes) {
  auto text = install::imageVersionText(bytes);
  std::optional<std::int64_t> inImage;
  if (text) inImage = integer(*text);
  const std::string where = options.executable + " (its VERSIONINFO)";
  // Covers both an image without version text and a text that is no integer. There is nothing to
  // compare with then, so going on takes both --version and --force.
  if (!inImage) {
    const std::string why = text ? "the version \"" + *text + "\" in " + where + " is not a decimal number"
                                 : options.executable + " has " + text.error().message;
    if (!options.version) return fail(why + "; give --version N with --force to publish it all the same");
    if (!options.force) {
      return fail(why + ", so --version " + std::to_string(*options.version) +
                  " cannot be compared with it; --force publishes it all the same");
    }
    notes.push_back("--force: " + why + "; published as version " + std::to_string(*options.version));
    return *options.version;
  }
  if (!options.version || *options.version == *inImage) return *inImage;
  const std::string both = "--version " + std::to_string(*options.version) + " differs from version " +
                           std::to_string(*inImage) + " inside " + where;
  if (!options.force) return fail(both + "; --force publishes it all the same");
  notes.push_back("--force: " + both + "; published as version " + std::to_string(*options.version));
  return *options.version;
}

// Versions only go up: a lower one stops every player's self-update, which
// takes only a strictly newer build.
Result<void> checkAboveCurrent(const LauncherOptions& options, std::int64_t version, const std::string& recordPath,
                               std::vector<std::string>& notes) {
  auto info = platform::fileInfo(recordPath);
  if (!info) return fail(info.error());
  // A first publish has no record, so any version passes. Failing to look at the path is an error
  // and not taken for a missing record.
  if (info->type == platform::FileType::missing) return {};
  auto bytes = platform::readEntireFile(recordPath);
  if (!bytes) return fail(bytes.error());
  auto ready = selfupdate::parseReady(*bytes);
  // An unreadable record gives no version to compare with, so it does not block its own
  // replacement, even without force.
  if (!ready) {
    notes.push_back(recordPath + " is replaced without comparing versions: the launcher refuses it (" +
                    ready.error().message + ")");
    return {};
  }
  // Strictly above: with 7 published, 8 passes, while 7 again is refused unless force turns the
  // refusal into a note.
  if (version > ready->Version) return {};
  const std::string both = "version " + std::to_string(version) + " is not above version " +
                           std::to_string(ready->Version) + " of the current " + recordPath;
  if (!options.force) return fail(both + "; --force publishes it all the same");
  notes.push_back("--force: " + both + ", published as asked");
  return {};
}

}  // namespace

Result<std::string> readyText(std::int64_t version, const std::string& digest) {
  base::OrderedValue record;
  record["version"] = version;
  record["sha256"] = digest;
  return base::write(record);
}

Result<LauncherSummary> publishLauncher(const LauncherOptions& options) {
  // Catches a bad --version before the executable is read; the same bound is tested again below
  // for a version taken from the image.
  if (options.version && *options.version < 1) return fail("the version must be at least 1");
  if (auto layout = requireMirrorRoot(options.root); !layout) return fail(layout.error());
  Progress progress(options.progress);
  auto size = platform::fileInfo(options.executable);
  // The size serves just the progress display. If it cannot be had, the total is 0 and readAtMost
  // reports the real error.
  const bool sized = size && size->type == platform::FileType::regular;
  progress.step("reading", 1, sized ? static_cast<std::uint64_t>(size->size) : 0);
  auto bytes = readAtMost(options.executable, selfupdate::launcherLimit, progress);
  // Ends the progress before the result is looked at, so it is finished on failure too.
  progress.finish();
  if (!bytes) return fail(bytes.error());
  // A launcher that cannot start would be set aside by every player's launcher.
  auto machine = install::peMachine(BufferBytes(*bytes));
  if (!machine || *machine != install::machineAmd64) {
    return fail(options.executable + ": not a Windows x64 program (" +
                (machine ? "another machine type" : machine.error().message) + ")");
  }
  // Never lifted by force: a wrong program here would replace every player's launcher.
  if (auto marked = install::requireLauncherMarks(*bytes); !marked) {
    return fail(options.executable + " is not a launcher build: " + marked.error().message +
                "; publish the launcher that the Windows build makes (build/windows/Halvek.exe)");
  }
  // Digest and size come from the bytes that publishFile writes later, so the record fits the
  // published executable even if the source file changes during the run.
  LauncherSummary summary{.digest = base::sha256Text(*bytes), .size = static_cast<std::int64_t>(bytes->size())};
  auto version = chosenVersion(options, *bytes, summary.notes);
  if (!version) return fail(version.error());
  if (*version < 1) {
    return fail(options.executable + ": version " + std::to_string(*version) + ": the version must be at least 1");
  }
  summary.version = *version;
  const std::string folder = options.root + "/" + std::string(updatesFolderName);
  PublishLock lock(folder, options.lock);
  // Asked for before the current record is read, so that the comparison below runs under the lock
  // where holdIfThere takes it.
  if (auto held = lock.holdIfThere(); !held) return fail(held.error());
  if (auto above = checkAboveCurrent(options, *version, folder + "/" + std::string(selfupdate::readyRecordName),
                                     summary.notes);
      !above) {
    return fail(above.error());
  }
  // Built before either file is published, so a failure to write the JSON leaves the old pair in
  // place.
  auto record = readyText(*version, summary.digest);
  if (!record) return fail(record.error());

  // Comes after the refusals above and before the cleanup and both writes, which need the lock
  // held.
  if (auto held = lock.hold(); !held) return fail(held.error());
  auto cleaned = removeStaleTemporaries({folder});
  if (!cleaned) return fail(cleaned.error());
  summary.notes.insert(summary.notes.end(), cleaned->begin(), cleaned->end());
  // The executable first: the new record never names a build not yet there.
  if (auto written = publishFile(folder, std::string(selfupdate::launcherName), *bytes); !written) {
    return fail(written.error());
  }
  // Once more right before the record goes live: a writer that does not take
  // the lock may have published a higher one meanwhile.
  std::vector<std::string> lateNotes;
  if (auto above = checkAboveCurrent(options, *version, folder + "/" + std::string(selfupdate::readyRecordName),
                                     lateNotes);
      !above) {
    return fail(above.error());
  }
  if (auto written = publishFile(folder, std::string(selfupdate::readyRecordName), *record); !written) {
    return fail(written.error());
  }
  return summary;
}

}  // namespace halvek::publish
