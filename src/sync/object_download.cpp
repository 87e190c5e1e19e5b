#include "sync/object_download.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <memory>
#include <span>
#include <vector>

#include "platform/files.h"
#include "base/digest.h"
#include "base/names.h"
#include "base/chunk_map.h"
#include "base/resume.h"
#include "delta/delta_plan.h"
#include "sync/mirror_delta.h"
#include "sync/tee_copy.h"

namespace halvek::sync {
namespace {

constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
constexpr unsigned folderMode = 0700;
constexpr unsigned executableMode = 0700;

std::string foreignLinkText(const std::string& link) {
  return "Ссылка " + link + " или папка, куда она ведёт, принадлежит другому пользователю";
}

// Players move large game folders to another disk and leave a link behind; the
// sync writes through one only when the link and what it leads to are the
// player's own, so another user's folder never fills with files. Folders not
// there yet are made below as the player's own.
Result<void> checkLinkedFolders(const std::string& clientFolder, const std::string& manifestPath) {
  for (auto slash = manifestPath.find('/'); slash != std::string::npos; slash = manifestPath.find('/', slash + 1)) {
    const std::string element = placeOf(clientFolder, manifestPath.substr(0, slash));
    auto info = platform::linkInfo(element);
    if (!info) return fail(info.error());
    if (info->type == platform::FileType::missing) return {};
    if (info->type != platform::FileType::link) continue;
    auto link = platform::ownedByThisUser(element);
    if (!link) return fail(link.error());
    auto target = platform::targetOwnedByThisUser(element);
    if (!target) return fail(target.error());
    if (!*link || !*target) return fail(foreignLinkText(element));
  }
  return {};
}

}  // namespace

std::string damagedText(const std::string& manifestPath) {
  return "Файл " + manifestPath + " повреждён при загрузке";
}

std::string placeOf(const std::string& folder, const std::string& manifestPath) {
  std::string place = folder;
  place += separator;
  for (char c : manifestPath) place += c == '/' ? separator : c;
  return place;
}

std::string folderOf(const std::string& clientFolder, std::string_view manifestPath) {
  const auto slash = manifestPath.rfind('/');
  if (slash == std::string_view::npos) return clientFolder;
  return placeOf(clientFolder, std::string(manifestPath.substr(0, slash)));
}

namespace {

constexpr std::size_t prefixChunk = 256 * 1024;

// Folds a kept prefix into the digest, counting it as done (from the disk, not
// the wire): at most limit
// bytes are read. The number of bytes read, or the read error.
Result<std::uint64_t> hashPrefix(const std::string& path, base::Sha256& digest, base::ProgressSink& progress,
                                 std::uint64_t limit) {
  auto in = platform::InputFile::open(path);
  if (!in) return fail(in.error());
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(prefixChunk);
  std::uint64_t total = 0;
  while (total < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(prefixChunk, limit - total));
    auto n = in->read(std::span(buffer.get(), want));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.get(), *n));
    progress.addReusedBytes(static_cast<std::int64_t>(*n));
    total += *n;
  }
  return total;
}

// A download's temporary file with what it holds so far: its bytes are in
// the digest and counted in the progress.
struct Partial {
  platform::TemporaryFile file;
  base::Sha256 digest;
  std::uint64_t bytes = 0;
  bool proven = false;  // holds the whole object, its digest checked
};

// Whether the partial file holds exactly the object; ends its digest.
bool holdsObject(Partial& partial, const ManifestFile& file) {
  return partial.bytes == static_cast<std::uint64_t>(file.Size) && partial.digest.finish() == file.Hash.text();
}

// Back to an empty file and a fresh digest; the bytes given up no longer count.
Result<void> startOver(Partial& partial, base::ProgressSink& progress) {
  progress.addBytes(-static_cast<std::int64_t>(partial.bytes));
  partial.bytes = 0;
  partial.digest = base::Sha256();
  return partial.file.empty();
}

// A copy of a client file of the same content, vouched for by the index as
// it still is. Nothing when no source gives the whole object.
std::optional<Partial> copyLocally(std::span<const LocalCopies::Source> sources, const std::string& folder,
                                   const ManifestFile& file, base::ProgressSink& progress) {
  const auto expected = static_cast<std::uint64_t>(file.Size);
  for (const LocalCopies::Source& source : sources) {
    auto found = platform::fileInfo(source.path);
    if (!found || found->type != platform::FileType::regular || found->size != source.size ||
        found->modifiedNanoseconds != source.mtime) {
      continue;
    }
    auto in = platform::InputFile::open(source.path);
    if (!in) continue;
    auto temporary = platform::TemporaryFile::createHeld(folder, temporaryNameFor(file.Hash));
    if (!temporary) return std::nullopt;
    Partial partial{std::move(*temporary), base::Sha256(), 0};
    base::ReusedProgress fromDisk(progress);
    TeeOutcome copy = teeCopy(*in, partial.file, partial.digest, fromDisk, expected + 1);
    partial.bytes = copy.bytes;
    if (copy.status && holdsObject(partial, file)) {
      partial.proven = true;
      return partial;
    }
    progress.addReusedBytes(-static_cast<std::int64_t>(copy.bytes));  // removed with the file
  }
  return std::nullopt;
}

// The object into the partial file: the rest of it after a kept prefix when
// the mirror answers the Range, else the whole. A failed request leaves the
// partial file as it was.
Result<platform::HttpAnswer> requestRemainder(MirrorClient& mirrors, base::ProgressSink& progress,
                                                             const std::string& name, Partial& partial) {
  if (partial.bytes > 0) {
    auto answer = mirrors.requestRest(name, partial.bytes);
    if (!answer) return fail(answer.error());
    const base::Continuation next = base::continuationOf(answer->status, answer->contentRange, partial.bytes);
    if (next == base::Continuation::append) return answer;
    if (auto emptied = startOver(partial, progress); !emptied) return fail(emptied.error());
    if (next == base::Continuation::fromStart) return answer;
    answer->body.reset();  // a 416, a range elsewhere: the whole object, asked again
  }
  return mirrors.request(name);
}

// The object made from the chunks of the target's other content (and of a
// part an earlier run left) as its map says: a proven partial file; an empty
// one when the mirror's answers were refused or the result is not the object,
// for the whole object to be asked for; nothing when there is no plan. A part
// alone is continued by Range instead, which asks for exactly what it lacks.
Result<std::optional<Partial>> byChunks(MirrorClient& mirrors, base::ProgressSink& progress,
                                        const std::string& name, const ManifestFile& file,
                                        const std::string& target, const std::string& folder,
                                        const std::optional<platform::TemporaryFile>& left) {
  if (static_cast<std::uint64_t>(file.Size) < base::chunkMapFrom) return std::nullopt;
  auto old = platform::fileInfo(target);
  if (!old || old->type != platform::FileType::regular || old->size == 0) return std::nullopt;
  std::vector<std::string> sources{target};
  if (left) sources.push_back(left->path());
  auto map = fetchChunkMap(mirrors, name, file);
  if (!map) return std::nullopt;
  auto plan = delta::DeltaPlan::make(*map, std::move(sources));
  if (!plan) return std::nullopt;
  auto temporary = platform::TemporaryFile::createHeld(folder, temporaryNameFor(file.Hash));
  if (!temporary) return fail(temporary.error());
  Partial partial{std::move(*temporary), base::Sha256(), 0};
  delta::DeltaTarget into{partial.file, partial.digest, 0};
  MirrorRanges ranges(mirrors, name);
  const delta::DeltaOutcome outcome = plan->write(ranges, progress, into);
  partial.bytes = into.bytes;
  if (outcome.kind == delta::DeltaOutcome::Kind::failed) {
    if (outcome.keepable) partial.file.leave();  // checked chunks in order: for the next run
    return fail(*outcome.error);
  }
  if (outcome.kind == delta::DeltaOutcome::Kind::written && holdsObject(partial, file)) {
    partial.proven = true;
    return partial;
  }
  if (auto emptied = startOver(partial, progress); !emptied) return fail(emptied.error());
  return partial;
}

// The steps of a download before the rename; the file is closed through the
// group when there is one, else flushed and closed on its own.
Result<VerifiedObject> fetchAndProve(MirrorClient& mirrors, base::ProgressSink& progress,
                                     const std::string& clientFolder, const ManifestFile& file,
                                     platform::DurableGroup* group, const Reuse& reuse) {
  if (auto linked = checkLinkedFolders(clientFolder, file.Path); !linked) return fail(linked.error());
  std::string target = placeOf(clientFolder, file.Path);
  const std::string folder = folderOf(clientFolder, file.Path);
  const std::string name = std::string(base::objectFolderName) + "/" + file.Hash.text();
  // One byte beyond the expected size is how an over-long body shows itself.
  const std::uint64_t expected = static_cast<std::uint64_t>(file.Size);

  std::optional<Partial> partial;
  if (reuse.copies) {
    if (auto sources = reuse.copies->of(file.Hash); !sources.empty()) {
      if (auto made = platform::createFolders(folder, folderMode); !made) return fail(made.error());
      partial = copyLocally(sources, folder, file, progress);
    }
  }
  std::unique_ptr<platform::HttpBody> body;  // closed on every way out below
  bool keepable = true;                      // what arrives may be kept if the answer breaks off
  std::optional<platform::TemporaryFile> left;
  if (!partial && reuse.leftovers) left = reuse.leftovers->take(folder, file.Hash);
  if (!partial) {
    auto delta = byChunks(mirrors, progress, name, file, target, folder, left);
    if (!delta) return fail(delta.error());
    partial = std::move(*delta);
  }
  if (!partial && left) {
    partial.emplace(Partial{std::move(*left), base::Sha256(), 0});
    auto kept = hashPrefix(partial->file.path(), partial->digest, progress, expected + 1);
    partial->bytes = kept ? *kept : 0;
    // A prefix that is the whole object needs no request at all.
    if (kept && *kept == expected && expected > 0) partial->proven = holdsObject(*partial, file);
    if (!kept || *kept >= expected) {
      if (!partial->proven) {
        if (auto emptied = startOver(*partial, progress); !emptied) return fail(emptied.error());
      }
    }
    if (!partial->proven) {
      auto rest = requestRemainder(mirrors, progress, name, *partial);
      if (!rest) {
        partial->file.leave();  // for the next run
        return fail(rest.error());
      }
      keepable = !rest->gzipDecoded;
      body = std::move(rest->body);
    }
  }
  if (partial && !partial->proven && !body) {
    // Emptied after a refused delta: the whole object instead.
    auto answer = mirrors.request(name);
    if (!answer) return fail(answer.error());
    keepable = !answer->gzipDecoded;
    body = std::move(answer->body);
  }
  if (!partial) {
    auto answer = mirrors.request(name);
    if (!answer) return fail(answer.error());
    keepable = !answer->gzipDecoded;
    body = std::move(answer->body);
    if (auto made = platform::createFolders(folder, folderMode); !made) return fail(made.error());
    auto temporary = platform::TemporaryFile::createHeld(folder, temporaryNameFor(file.Hash));
    if (!temporary) return fail(temporary.error());
    partial.emplace(Partial{std::move(*temporary), base::Sha256(), 0});
  }

  TeeOutcome copy;
  if (body) {
    copy = teeCopy(*body, partial->file, partial->digest, progress, expected + 1 - partial->bytes);
    body.reset();
  }
  auto closed = group ? group->close(partial->file) : partial->file.close();
  if (!copy.status) {
    // What arrived before the answer broke off is kept, held by nobody, for
    // the next run to continue; a file that could not be written goes, and so
    // does what a gzip answer gave, whose bytes only its end would prove.
    if (copy.readFailed && keepable && closed) partial->file.leave();
    return fail(copy.status.error());
  }
  if (!closed) return fail(closed.error());

  partial->bytes += copy.bytes;
  if (!partial->proven && !holdsObject(*partial, file)) return fail(damagedText(file.Path));
  if (file.Exec) {
    if (auto mode = partial->file.setMode(executableMode); !mode) return fail(mode.error());
  }
  return VerifiedObject{std::move(partial->file), std::move(target)};
}

}  // namespace

Result<void> download(MirrorClient& mirrors, base::ProgressSink& progress, const std::string& clientFolder,
                      const ManifestFile& file, const Reuse& reuse) {
  auto verified = fetchAndProve(mirrors, progress, clientFolder, file, nullptr, reuse);
  if (!verified) return fail(verified.error());
  return verified->file.commitAs(verified->target);
}

Result<VerifiedObject> fetchVerified(MirrorClient& mirrors, base::ProgressSink& progress,
                                     const std::string& clientFolder, const ManifestFile& file,
                                     platform::DurableGroup& group, const Reuse& reuse) {
  return fetchAndProve(mirrors, progress, clientFolder, file, &group, reuse);
}

}  // namespace halvek::sync
