#include "sync/sync_engine.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/path_rule.h"
#include "base/paths.h"
#include "install/game_folder.h"
#include "platform/device_name.h"
#include "platform/files.h"
#include "base/digest.h"
#include "sync/case_spelling.h"
#include "sync/group_commit.h"
#include "sync/handoff.h"
#include "sync/manifest.h"
#include "sync/synced_version.h"
#include "sync/object_download.h"
#include "sync/requests_ahead.h"
#include "sync/reuse.h"
#include "sync/sync_index.h"
#include "base/case_fold.h"

namespace halvek::sync {
namespace {

constexpr int downloadWorkers = 8;
constexpr const char* workerNotStartedText = "Не удалось запустить загрузку: ";
constexpr std::size_t fileCountEvery = 100;
constexpr std::int64_t logEvery = 200;

// "%.1f" of a number of megabytes, the same in every build.
std::string megabytes(std::int64_t bytes) {
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(bytes) / 1'000'000.0,
                           std::chars_format::fixed, 1);
  return std::string(buffer, end.ptr);
}

// finishProgress on every way out of a sync.
struct FinishProgressOnExit {
  base::ProgressSink& progress;
  ~FinishProgressOnExit() { progress.finishProgress(); }
};

struct CheckPass {
  std::vector<ManifestFile> queue;
  std::int64_t byteTotal = 0;
  std::string executableDigest;  // of the manifest's "Main.exe", empty when none
};

// The lookups of the manifest's targets, made ahead of the check pass by a
// few threads when the manifest is large: each is a system call that waits on
// the file system, and they are independent. The check pass still takes them
// one by one in manifest order, so every decision, count and remembered digest
// is the one a single thread would make.
class LookupsAhead {
 public:
  static constexpr std::size_t blockSize = 256;
  static constexpr std::size_t parallelFrom = 4096;  // smaller manifests: the thread start costs more

  LookupsAhead(const Manifest& manifest, const std::string& client) : manifest_(manifest), client_(client) {
    const std::size_t total = manifest.Files.size();
    blocks_ = (total + blockSize - 1) / blockSize;
    unsigned threads = std::min(std::thread::hardware_concurrency(), maxThreads);
    if (total < parallelFrom || threads < 2) return;
    ring_.resize(static_cast<std::size_t>(threads) * 2);
    for (auto& slot : ring_) slot.results.reserve(blockSize);
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, or none: the pass looks up the rest itself
      }
    }
  }
  LookupsAhead(const LookupsAhead&) = delete;
  LookupsAhead& operator=(const LookupsAhead&) = delete;
  ~LookupsAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // The lookup of entry i; called for i = 0, 1, 2, … in order.
  Result<platform::FileInfo> at(std::size_t i) {
    if (threads_.empty()) return lookUp(i);
    const std::size_t block = i / blockSize;
    Slot& slot = ring_[block % ring_.size()];
    if (i % blockSize == 0) {
      std::unique_lock lock(mutex_);
      if (block > 0) {
        consumed_ = block;  // the slot of the block before may be filled again
        changed_.notify_all();
      }
      changed_.wait(lock, [&] { return slot.block == block; });
    }
    return std::move(slot.results[i % blockSize]);
  }

 private:
  static constexpr unsigned maxThreads = 8;

  struct Slot {
    std::size_t block = static_cast<std::size_t>(-1);  // the block whose lookups it holds
    std::vector<Result<platform::FileInfo>> results;
  };

  Result<platform::FileInfo> lookUp(std::size_t i) const {
    return platform::fileInfo(placeOf(client_, manifest_.Files[i].Path));
  }

  void work() {
    for (;;) {
      std::size_t block = 0;
      {
        std::unique_lock lock(mutex_);
        // A block is taken only once its slot is free: at most the ring's
        // number of blocks ahead of the pass.
        changed_.wait(lock, [&] { return stopping_ || next_ >= blocks_ || next_ < consumed_ + ring_.size(); });
        if (stopping_ || next_ >= blocks_) return;
        block = next_++;
      }
      std::vector<Result<platform::FileInfo>> results;
      results.reserve(blockSize);
      const std::size_t end = std::min(manifest_.Files.size(), (block + 1) * blockSize);
      for (std::size_t i = block * blockSize; i < end; ++i) results.push_back(lookUp(i));
      {
        std::lock_guard lock(mutex_);
        Slot& slot = ring_[block % ring_.size()];
        slot.results = std::move(results);
        slot.block = block;
      }
      changed_.notify_all();
    }
  }

  const Manifest& manifest_;
  const std::string& client_;
  std::size_t blocks_ = 0;
  std::vector<Slot> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;      // the next block to look up
  std::size_t consumed_ = 0;  // blocks before this one the pass has taken
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: started once everything above exists
};

// Decides per manifest entry whether the file on disk can stay.
CheckPass check(const Manifest& manifest, const std::string& client, SyncIndex& index,
                base::ProgressSink& progress) {
  CheckPass pass;
  const std::size_t total = manifest.Files.size();
  LookupsAhead lookups(manifest, client);
  std::string key;
  for (std::size_t i = 0; i < total; ++i) {
    const ManifestFile& file = manifest.Files[i];
    if (i % fileCountEvery == 0) {
      progress.setFileCounts(static_cast<std::int64_t>(i), static_cast<std::int64_t>(total));
    }
    if (base::equalFold(file.Path, base::clientExecutableName)) pass.executableDigest = file.Hash.text();

    auto queue = [&] {
      pass.queue.push_back(file);
      pass.byteTotal += file.Size;
    };
    auto found = lookups.at(i);
    if (!found || found->type == platform::FileType::missing) {
      queue();
      continue;
    }
    if (file.Keep) continue;
    if (found->type != platform::FileType::regular || found->size != file.Size) {
      queue();
      continue;
    }
    key = indexKey(file.Path);
    if (index.vouches(key, found->size, found->modifiedNanoseconds, file.Hash)) continue;
    auto digest = platform::sum(placeOf(client, file.Path));
    if (digest && base::Digest::fromText(*digest) == file.Hash) {
      index.put(key, found->size, found->modifiedNanoseconds, file.Hash);
    } else {
      queue();
    }
  }
  return pass;
}

// Shared by the feeder (the syncing task), the eight workers and the committer.
struct DownloadPhase {
  MirrorClient& mirrors;
  base::ProgressSink& progress;
  const std::string& client;
  std::int64_t queued;
  const LogSink& log;
  std::mutex syncLock;  // guards the five below while the workers run
  std::optional<Error> firstError;
  std::int64_t done = 0;
  SyncIndex& index;
  // Index keys of the entries being downloaded or waiting for their rename,
  // and the signal that one is settled.
  std::set<std::string> inFlight;
  std::condition_variable keyFreed;
  Handoff<std::size_t> handoff;  // positions in queue
  const std::vector<ManifestFile>& queue;
  RequestsAhead& ahead;
  const Reuse& reuse;
  // The places of the temporaries of queued objects not yet in place: what
  // the clean-up at the end keeps for the next run to continue.
  std::multiset<std::string> wanted;
};

// What a finished download leaves behind, once the file is in place or has
// failed: the first error, or the index entry, the done count and its log
// line. The key leaves the in-flight set only after the index holds the outcome.
void settle(DownloadPhase& phase, const ManifestFile& file, const Result<void>& outcome) {
  const std::string key = indexKey(file.Path);
  std::lock_guard lock(phase.syncLock);
  phase.inFlight.erase(key);
  phase.keyFreed.notify_all();
  if (!outcome) {
    if (!phase.firstError) phase.firstError = outcome.error();
    return;
  }
  if (auto it = phase.wanted.find(Leftovers::placeFor(folderOf(phase.client, file.Path), file.Hash));
      it != phase.wanted.end()) {
    phase.wanted.erase(it);
  }
  if (auto found = platform::fileInfo(placeOf(phase.client, file.Path)); found) {
    phase.index.put(key, found->size, found->modifiedNanoseconds, file.Hash);
  }
  ++phase.done;
  phase.progress.setFilesDone(phase.done);
  if (phase.done % logEvery == 0) {
    phase.log("Загружено " + std::to_string(phase.done) + " из " + std::to_string(phase.queued) + " файлов");
  }
}

// A verified file goes to the committer, and the worker takes the next entry
// without waiting for the rename.
void downloadWorker(DownloadPhase& phase, platform::DurableGroup& durable, GroupCommit& commits) {
  while (auto position = phase.handoff.receive()) {
    const ManifestFile& file = phase.queue[*position];
    auto verified = fetchVerified(phase.mirrors, phase.progress, phase.client, file, durable, phase.reuse);
    phase.ahead.release(*position);
    if (!verified) {
      settle(phase, file, fail(verified.error()));
      continue;
    }
    commits.add(file, std::move(*verified));
  }
}

// Eight workers take the queue through the hand-off, the requests of small
// objects sent ahead of them by the feeder, which stops at the
// first recorded error. Returns the first error with the number of successes;
// wanted is left with the places of the objects not in place.
SyncOutcome downloadAll(MirrorClient& mirrors, base::ProgressSink& progress, const CheckPass& pass,
                        const std::string& client, SyncIndex& index, const LogSink& log, const Reuse& reuse,
                        std::set<std::string>& wanted) {
  const auto queued = static_cast<std::int64_t>(pass.queue.size());
  log("Загрузка обновления: " + std::to_string(queued) + " файлов, " + megabytes(pass.byteTotal) + " МБ");
  progress.beginTransfer("Загрузка", pass.byteTotal, queued);

  RequestsAhead ahead(mirrors, pass.queue, client, reuse);
  DownloadPhase phase{.mirrors = mirrors,
                      .progress = progress,
                      .client = client,
                      .queued = queued,
                      .log = log,
                      .index = index,
                      .queue = pass.queue,
                      .ahead = ahead,
                      .reuse = reuse};
  for (const ManifestFile& file : pass.queue) {
    phase.wanted.insert(Leftovers::placeFor(folderOf(client, file.Path), file.Hash));
  }
  platform::DurableGroup durable;
  GroupCommit commits(durable, [&phase](const ManifestFile& file, Result<void> outcome) {
    settle(phase, file, outcome);
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < downloadWorkers; ++i) {
    try {
      workers.emplace_back([&] { downloadWorker(phase, durable, commits); });
    } catch (const std::system_error& error) {
      // The workers that did start are joined below; the feeder sends them nothing.
      std::lock_guard lock(phase.syncLock);
      phase.firstError = Error{std::string(workerNotStartedText) + error.what()};
      break;
    }
  }
  for (std::size_t position = 0; position < pass.queue.size(); ++position) {
    const ManifestFile& file = pass.queue[position];
    const std::string key = indexKey(file.Path);
    ahead.topUp(position);
    {
      // Two entries for one file never download at once: the later waits until
      // the earlier is settled, so the file and its index entry come from the
      // same entry and the last one wins.
      std::unique_lock lock(phase.syncLock);
      phase.keyFreed.wait(lock, [&] { return phase.firstError || !phase.inFlight.contains(key); });
      if (phase.firstError) break;
      phase.inFlight.insert(key);
    }
    phase.handoff.send(position);
  }
  phase.handoff.close();
  for (auto& worker : workers) worker.join();
  // Every verified file in place (or failed) before the index is stored.
  commits.finish();
  wanted.insert(phase.wanted.begin(), phase.wanted.end());
  if (phase.firstError) return {phase.done, fail(*phase.firstError)};
  return {phase.done, {}};
}

// Every folder the manifest's files are in, the client folder itself included:
// where the check pass looked, and where downloads write.
std::set<std::string> folders(const Manifest& manifest, const std::string& client) {
  std::set<std::string_view> parents;
  for (const ManifestFile& file : manifest.Files) {
    const auto slash = file.Path.rfind('/');
    parents.insert(slash == std::string::npos ? std::string_view() : std::string_view(file.Path).substr(0, slash));
  }
  std::set<std::string> found{client};
  for (std::string_view parent : parents) {
    if (!parent.empty()) found.insert(placeOf(client, std::string(parent)));
  }
  return found;
}

// The place of a file that the index knows by its key alone, the manifest
// path in lower case: on a system whose names keep their case, found by
// comparing each element of the path with the names in its folder.
class FoldedPaths {
 public:
  explicit FoldedPaths(const std::string& client) : client_(client) {}

  // A place other than avoid, when one is given.
  std::optional<std::string> find(const std::string& key, const std::string& avoid = {}) {
    const std::string direct = placeOf(client_, key);
    if (auto info = platform::linkInfo(direct);
        info && info->type == platform::FileType::regular && direct != avoid) {
      return direct;
    }
    std::string relative;
    for (std::size_t begin = 0; begin <= key.size();) {
      const auto end = std::min(key.find('/', begin), key.size());
      const std::string_view element = std::string_view(key).substr(begin, end - begin);
      const std::vector<std::string>& names = namesIn(relative);
      const bool last = end == key.size();
      auto match = std::ranges::find_if(names, [&](const std::string& name) {
        return base::equalFold(name, element) &&
               !(last && placeOf(client_, relative.empty() ? name : relative + "/" + name) == avoid);
      });
      if (match == names.end()) return std::nullopt;
      relative += relative.empty() ? *match : "/" + *match;
      begin = end + 1;
    }
    return placeOf(client_, relative);
  }

 private:
  const std::vector<std::string>& namesIn(const std::string& relative) {
    auto [it, fresh] = listings_.try_emplace(relative);
    if (fresh) {
      auto names = platform::listFolder(relative.empty() ? client_ : placeOf(client_, relative));
      if (names) it->second = std::move(*names);
    }
    return it->second;
  }

  const std::string& client_;
  std::map<std::string, std::vector<std::string>> listings_;
};

// The client's own files the index vouches for whose content a queued entry
// needs: files kept under another path, copies, files the manifest moved.
LocalCopies localCopies(const Manifest& manifest, const CheckPass& pass, const std::string& client,
                        const SyncIndex& index) {
  LocalCopies copies;
  std::set<base::Digest> needed;
  std::map<std::string, const std::string*> queuedKeys;  // key: the queued path
  for (const ManifestFile& file : pass.queue) {
    needed.insert(file.Hash);
    queuedKeys.emplace(indexKey(file.Path), &file.Path);
  }
  // A key of the manifest opens as its manifest path; any other is a path the
  // index remembers from an earlier manifest, in lower case.
  std::map<std::string, const std::string*, std::less<>> manifestPaths;
  for (const ManifestFile& file : manifest.Files) {
    if (needed.contains(file.Hash)) manifestPaths.emplace(indexKey(file.Path), &file.Path);
  }
  FoldedPaths folded(client);
  index.forEachDigest([&](std::string_view key, std::int64_t size, std::int64_t mtime, const base::Digest& hash) {
    if (!needed.contains(hash)) return;
    std::string keyText(key);
    if (!base::valid(keyText, platform::namesDevice)) return;
    std::optional<std::string> place;
    if (auto queued = queuedKeys.find(keyText); queued != queuedKeys.end()) {
      // The entry of a queued path is of the file under another spelling,
      // where the file system keeps both (a rename in letter case alone):
      // that one, never the target itself.
      place = folded.find(keyText, placeOf(client, *queued->second));
    } else if (auto known = manifestPaths.find(keyText); known != manifestPaths.end()) {
      place = placeOf(client, *known->second);
    } else {
      place = folded.find(keyText);
    }
    if (place) copies.add(hash, {.path = std::move(*place), .size = size, .mtime = mtime});
  });
  return copies;
}

}  // namespace

SyncOutcome syncClient(MirrorClient& mirrors, base::ProgressSink& progress, const std::string& gameRoot,
                       const LogSink& log) {
  progress.setPhase("Проверка обновлений");
  FinishProgressOnExit finish{progress};

  const std::string client = base::joinPath(gameRoot, base::clientFolderName);
  const std::string indexFile = base::joinPath(gameRoot, base::indexFileName);
  // The index is read while the manifest travels; both are large for a big client.
  std::future<SyncIndex> indexLoad;
  try {
    indexLoad = std::async(std::launch::async, [&indexFile] { return loadIndex(indexFile); });
  } catch (const std::system_error&) {
    // No task to spare: read it here after the manifest instead.
    indexLoad = std::async(std::launch::deferred, [&indexFile] { return loadIndex(indexFile); });
  }

  const std::string versionFile = base::joinPath(gameRoot, syncedVersionFileName);
  auto manifest = fetchCurrentManifest(mirrors, readSyncedVersion(versionFile));
  if (!manifest) return {0, fail(manifest.error())};
  const std::int64_t version = manifest->Version;
  progress.setPhase(base::checkingFilesPhase);
  SyncIndex index = indexLoad.get();
  // The temporaries earlier runs left in the client's folders: continued by
  // the downloads, the rest removed once they are done. The folders are
  // listed on a task of their own while the check pass looks up the files.
  Leftovers leftovers;
  const std::set<std::string> clientFolders = folders(*manifest, client);
  auto gather = [&leftovers, &clientFolders] {
    for (const std::string& folder : clientFolders) leftovers.gather(folder);
  };
  std::future<void> gathered;
  try {
    gathered = std::async(std::launch::async, gather);
  } catch (const std::system_error&) {
    gathered = std::async(std::launch::deferred, gather);
  }
  CheckPass pass = check(*manifest, client, index, progress);
  gathered.get();
  respellInPlace(*manifest, client);
  const LocalCopies copies = pass.queue.empty() ? LocalCopies{} : localCopies(*manifest, pass, client, index);
  // The queue holds what is still needed: a big manifest's memory goes before
  // the index text is made.
  *manifest = Manifest{};

  std::set<std::string> wanted;
  if (!pass.queue.empty()) {
    for (const ManifestFile& file : pass.queue) leftovers.expect(folderOf(client, file.Path), file.Hash);
    const Reuse reuse{.leftovers = &leftovers, .copies = copies.empty() ? nullptr : &copies};
    SyncOutcome downloads = downloadAll(mirrors, progress, pass, client, index, log, reuse, wanted);
    (void)storeIndex(indexFile, index);  // a failure only costs hashing next time
    leftovers.removeUnwanted(wanted);
    if (!downloads.status) return downloads;
  } else {
    (void)storeIndex(indexFile, index);
    leftovers.removeUnwanted(wanted);
  }

  const auto queued = static_cast<std::int64_t>(pass.queue.size());
  if (!pass.executableDigest.empty()) {
    auto digest = platform::sum(base::joinPath(client, base::clientExecutableName));
    if (digest && *digest == pass.executableDigest) {
      auto approved = platform::writeFileInPlace(base::joinPath(gameRoot, base::approvalFileName),
                                                 *digest, 0600);
      if (!approved) return {queued, fail(approved.error())};
    }
  }
  // Only a complete sync raises the floor; a failure to write it costs only the protection.
  (void)rememberSyncedVersion(versionFile, version);
  return {queued, {}};
}

}  // namespace halvek::sync
