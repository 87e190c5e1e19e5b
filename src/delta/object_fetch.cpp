#include "delta/object_fetch.h"

#include <algorithm>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/byte_ranges.h"
#include "base/chunk_map.h"
#include "base/two_level_map.h"
#include "delta/map_plan.h"
#include "delta/delta_plan.h"
#include "delta/partial_file.h"

namespace halvek::delta {
namespace {

// One buffer per download, whatever the object's size; a small object gets
// one of its own size, so that a sync of many small files does not make and
// clear a large one for each.
constexpr std::size_t copyBufferSize = 256 * 1024;

class ObjectFetch {
 public:
  ObjectFetch(const WantedObject& wanted, RangeSource& source, const NewTemporary& newTemporary,
              base::ProgressSink& progress)
      : wanted_(wanted), source_(source), newTemporary_(newTemporary), progress_(progress) {}

  Result<platform::TemporaryFile> run(LocalSources local) {
    if (fromCopies(local.copies)) return take();
    std::optional<platform::TemporaryFile> leftover = std::move(local.leftover);
    // A part that is the object's whole size may be the object: no request at all.
    if (leftover && mayBeWhole(leftover->path())) {
      if (auto adopted = adopt(std::move(*leftover)); !adopted) return dropping(adopted.error());
      leftover.reset();
      if (proven()) return take();
    }
    auto chunks = byChunks(std::move(local.chunkSources), leftover);
    if (!chunks) return dropping(chunks.error());
    if (*chunks && (*chunks)->written()) {
      if (proven()) return take();
      if (auto emptied = startOver(); !emptied) return dropping(emptied.error());  // the map lied
    }
    std::optional<RangeAnswer> whole;
    if (*chunks) whole = std::move((*chunks)->whole);
    if (leftover && !part_) {
      if (auto adopted = adopt(std::move(*leftover)); !adopted) return dropping(adopted.error());
    }
    return rest(std::move(whole));
  }

 private:
  std::uint64_t most() const { return wanted_.size.value_or(wanted_.limit); }

  bool proven() const {
    if (!part_ || (wanted_.size ? part_->bytes != *wanted_.size : part_->bytes > wanted_.limit)) return false;
    return part_->digest.sofar() == wanted_.digest;
  }

  bool mayBeWhole(const std::string& path) const {
    if (!wanted_.size) return true;
    auto info = platform::fileInfo(path);
    return info && static_cast<std::uint64_t>(info->size) == *wanted_.size && *wanted_.size > 0;
  }

  platform::TemporaryFile take() {
    platform::TemporaryFile file = std::move(part_->file);
    part_.reset();
    return file;
  }

  Result<void> fresh() {
    auto file = newTemporary_();
    if (!file) return fail(file.error());
    part_.emplace(PartialFile{std::move(*file), base::Sha256(), 0});
    decoded_ = false;
    return {};
  }

  // Back to an empty file and a fresh digest; the bytes given up no longer count.
  Result<void> startOver() {
    if (!part_) return fresh();
    giveBack(*part_);
    part_->bytes = 0;
    part_->reused = 0;
    part_->digest = base::Sha256();
    decoded_ = false;
    if (auto emptied = part_->file.empty(); !emptied) return fail(ofKind(emptied.error(), ErrorKind::localDisk));
    return {};
  }

  // The bytes of a part that goes no longer count as done.
  void giveBack(const PartialFile& part) {
    progress_.addReusedBytes(-static_cast<std::int64_t>(part.reused));
    progress_.addBytes(-static_cast<std::int64_t>(part.bytes - part.reused));
  }

  // Reads into the file after what it holds, up to one byte beyond the most
  // the object may be (how an over-long body shows itself). A read that
  // fails is of readKind, a write of localDisk. A local file's bytes count
  // as reused, a body's as come over the wire.
  template <class Reader>
  Result<void> pour(Reader& from, ErrorKind readKind) {
    constexpr bool fromDisk = std::is_same_v<Reader, platform::InputFile>;
    const std::uint64_t limit = most() + 1;
    if (part_->bytes >= limit) return {};
    const auto size = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit - part_->bytes, 1, copyBufferSize));
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    while (part_->bytes < limit) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit - part_->bytes));
      auto n = from.read(std::span(buffer.get(), want));
      if (!n) return fail(ofKind(n.error(), readKind));
      if (*n == 0) break;
      std::span<const std::uint8_t> bytes(buffer.get(), *n);
      if (auto written = part_->file.write(bytes); !written) {
        return fail(ofKind(written.error(), ErrorKind::localDisk));
      }
      part_->digest.update(bytes);
      if constexpr (fromDisk) {
        progress_.addReusedBytes(static_cast<std::int64_t>(*n));
        part_->reused += *n;
      } else {
        progress_.addBytes(static_cast<std::int64_t>(*n));
      }
      part_->bytes += *n;
    }
    return {};
  }

  // A local file vouched for as the object, copied and proven.
  bool fromCopies(const std::vector<std::string>& copies) {
    for (const std::string& path : copies) {
      auto in = platform::InputFile::open(path);
      if (!in) continue;
      if (!startOver()) return false;
      if (pour(*in, ErrorKind::other) && proven()) return true;
    }
    if (part_) {
      giveBack(*part_);
      part_.reset();  // removed with the file
    }
    return false;
  }

  // An earlier run's part as the file written on, what it holds hashed and
  // counted; one longer than the object can be is emptied.
  Result<void> adopt(platform::TemporaryFile leftover) {
    auto in = platform::InputFile::open(leftover.path());
    part_.emplace(PartialFile{std::move(leftover), base::Sha256(), 0});
    decoded_ = false;
    if (!in) return startOver();
    const std::uint64_t limit = most() + 1;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(copyBufferSize);
    while (part_->bytes < limit) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(copyBufferSize, limit - part_->bytes));
      auto n = in->read(std::span(buffer.get(), want));
      if (!n) return startOver();
      if (*n == 0) break;
      part_->digest.update(std::span<const std::uint8_t>(buffer.get(), *n));
      progress_.addReusedBytes(static_cast<std::int64_t>(*n));
      part_->bytes += *n;
      part_->reused += *n;
    }
    if (part_->bytes > most()) return startOver();
    return {};
  }

  // The object written from the chunks of local files of other content and
  // of the part an earlier run left, the rest by closed ranges: what the plan
  // wrote, or nothing when there is no plan. The written part replaces the
  // earlier one.
  Result<std::optional<DeltaOutcome>> byChunks(std::vector<std::string> sources,
                                               std::optional<platform::TemporaryFile>& leftover) {
    if (wanted_.size && *wanted_.size < base::twoLevelMapFrom) return std::nullopt;
    std::erase_if(sources, [](const std::string& path) {
      auto info = platform::fileInfo(path);
      return !info || info->type != platform::FileType::regular || info->size == 0;
    });
    if (sources.empty()) return std::nullopt;
    const auto digest = base::Digest::fromText(wanted_.digest);
    if (!digest) return std::nullopt;
    if (leftover) sources.push_back(leftover->path());
    if (part_) sources.push_back(part_->file.path());
    auto plan = planFromMap(source_, wanted_.size, most(), *digest, std::move(sources));
    if (!plan) return std::nullopt;
    auto file = newTemporary_();
    if (!file) return fail(file.error());
    PartialFile made{std::move(*file), base::Sha256(), 0};
    DeltaOutcome outcome = plan->write(source_, progress_, made);
    if (part_) giveBack(*part_);
    part_.emplace(std::move(made));  // the earlier part goes with its file
    leftover.reset();
    decoded_ = false;
    if (outcome.stopped && outcome.stopped->kind == ErrorKind::localDisk) return fail(*outcome.stopped);
    return outcome;
  }

  // The rest after what the file holds, by an open-ended Range, else the
  // whole object with what the file holds skipped; a body that breaks off is
  // continued at the next server, one that proves wrong is asked of the next.
  // Only when no server gives the whole does the download fail. first: a
  // server's answer of the whole object already at hand.
  Result<platform::TemporaryFile> rest(std::optional<RangeAnswer> first) {
    ServerTries tries;
    bool restarted = false;  // the whole asked again of every server after a wrong continuation
    bool wholeOnly = false;  // no server gave the rest by Range
    std::optional<Error> problem;
    for (;;) {
      RangeAnswer answer;
      const std::uint64_t kept = first || !part_ ? 0 : part_->bytes;
      if (first) {
        answer = std::move(*first);
        first.reset();
      } else {
        auto got = source_.fetch(wholeOnly ? ByteRange{} : ByteRange{kept, std::nullopt}, tries);
        if (!got && kept > 0 && !wholeOnly) {
          wholeOnly = true;
          tries = ServerTries();
          continue;
        }
        if (!got) return dropping(problem.value_or(std::move(got.error())));
        answer = std::move(*got);
      }
      auto how = kept == 0 ? base::Continuation::fromStart
                           : base::continuationOf(answer.status, answer.contentRange, kept);
      if (how == base::Continuation::append && answer.contentDecoded) how = base::Continuation::askWhole;
      if (wholeOnly && kept > 0 && answer.status == 200 && !answer.contentDecoded) {
        // What the file holds is skipped: it stays if this answer breaks off too.
        if (auto skipped = skip(*answer.body, kept); !skipped) {
          problem = skipped.error();
          continue;
        }
        how = base::Continuation::append;
      }
      if (how != base::Continuation::append && part_) {
        if (auto emptied = startOver(); !emptied) return dropping(emptied.error());
      }
      if (how == base::Continuation::askWhole) {
        tries = ServerTries();  // the whole is another piece of work
        wholeOnly = true;
        continue;
      }
      const std::uint64_t before = part_ ? part_->bytes : 0;
      const std::uint64_t coming = answer.status == 206 ? before : 0;  // a whole body's declared length counts all
      // Of a known size, a body too long shows itself by one byte too many.
      if (!wanted_.size && answer.contentLength && *answer.contentLength > most() - coming) {
        // Not read: another server may hold the object as it is listed.
        if (!problem) problem = Error{wanted_.tooLargeText};
        continue;
      }
      if (!part_) {
        if (auto made = fresh(); !made) return dropping(made.error());
      }
      auto poured = pour(*answer.body, ErrorKind::brokeOff);
      decoded_ = decoded_ || answer.contentDecoded;
      answer.body.reset();
      if (!poured && poured.error().kind == ErrorKind::localDisk) return dropping(poured.error());
      if (!poured) {
        // Continued at the next server; what a decoded body gave only its end would prove.
        problem = poured.error();
        if (decoded_) {
          if (auto emptied = startOver(); !emptied) return dropping(emptied.error());
        }
        continue;
      }
      if (proven()) {
        source_.used(answer);
        return take();
      }
      // Too long or of another content: this server holds something else,
      // or the kept part was wrong.
      problem = Error{wanted_.damagedText};
      if (before > 0 && !restarted) {
        restarted = true;
        tries = ServerTries();
      }
      if (auto emptied = startOver(); !emptied) return dropping(emptied.error());
    }
  }

  // Reads the first bytes of a body past, unkept.
  static Result<void> skip(platform::HttpBody& body, std::uint64_t bytes) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, copyBufferSize)));
    while (bytes > 0) {
      auto n = body.read(std::span(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer.size()))));
      if (!n) return fail(ofKind(n.error(), ErrorKind::brokeOff));
      if (*n == 0) return fail(ErrorKind::brokeOff, "the body ended early");
      bytes -= *n;
    }
    return {};
  }

  // The one keep rule: a checked part of the object, flushed and closed, stays
  // for a later run when the answer broke off or the server refused; a file
  // that could not be written, a wrong body or a decoded one's bytes go.
  std::unexpected<Error> dropping(Error error) {
    const bool keep = error.kind == ErrorKind::brokeOff || error.kind == ErrorKind::refused;
    if (part_ && part_->bytes > 0 && !decoded_ && keep && wanted_.keepsParts) {
      if (part_->file.close()) part_->file.leave();
    }
    part_.reset();
    return fail(std::move(error));
  }

  const WantedObject& wanted_;
  RangeSource& source_;
  const NewTemporary& newTemporary_;
  base::ProgressSink& progress_;
  std::optional<PartialFile> part_;
  bool decoded_ = false;  // the part holds bytes of a decoded body
};

}  // namespace

Result<platform::TemporaryFile> fetchObject(const WantedObject& wanted, LocalSources local, RangeSource& source,
                                            const NewTemporary& newTemporary, base::ProgressSink& progress) {
  return ObjectFetch(wanted, source, newTemporary, progress).run(std::move(local));
}

}  // namespace halvek::delta
