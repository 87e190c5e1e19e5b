#include "release/unpack.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/case_fold.h"
#include "base/name_rule.h"
#include "base/paths.h"
#include "platform/device_name.h"
#include "platform/files.h"
#include "release/zip_reader.h"

namespace halvek::release {
namespace {

constexpr std::uint64_t entryLimit = 100'000;
constexpr std::uint64_t sizeBudget = 17'179'869'184;  // 16 GiB of unpacked files
constexpr std::string_view invalidPath = "Некорректный путь в ZIP";

// One regular file to write, with the budget left before it.
struct Job {
  ZipEntry entry;
  std::uint64_t budget = 0;
};

struct Outcome {
  std::optional<Error> error;
  bool created = false;  // its file was made by this job
  std::string target;
  std::vector<std::string> folders;  // that were missing when it made its parents, deepest first
};

// The target's parent folders that are not there yet, deepest first.
std::vector<std::string> missingFolders(const std::string& destination, const std::string& target) {
  std::vector<std::string> missing;
  for (std::string folder = base::folderOf(target); folder.size() > destination.size(); folder = base::folderOf(folder)) {
    auto info = platform::fileInfo(folder);
    if (!info || info->type != platform::FileType::missing) break;
    missing.push_back(folder);
  }
  return missing;
}

// Writing one file: parent folders, the entry's data, the new file, the copy
// of at most budget + 1 bytes, and the byte count against the declared size.
// With noteFolders, the folders it makes are noted, so that they can go again.
Outcome extract(const ZipArchive& archive, const std::string& destination, const Job& job,
                std::vector<std::uint8_t>& buffer, bool noteFolders = false) {
  Outcome outcome;
  outcome.target = base::joinRelative(destination, job.entry.name);
  if (noteFolders) outcome.folders = missingFolders(destination, outcome.target);
  if (auto made = platform::createFolders(base::folderOf(outcome.target), 0700); !made) {
    outcome.error = made.error();
    return outcome;
  }
  auto reader = archive.openEntry(job.entry);
  if (!reader) {
    outcome.error = reader.error();
    return outcome;
  }
  auto file = platform::NewFile::create(outcome.target, 0600);
  if (!file) {
    outcome.error = file.error();
    return outcome;
  }
  outcome.created = true;

  const std::uint64_t limit = job.budget + 1;
  std::uint64_t written = 0;
  std::optional<Error> copyError;
  while (written < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - written));
    auto n = reader->read(std::span(buffer).first(want));
    if (!n) {
      copyError = n.error();
      break;
    }
    if (*n == 0) break;
    if (auto put = file->write(std::span(buffer).first(*n)); !put) {
      copyError = put.error();
      break;
    }
    written += *n;
  }
  { auto closedReader = std::move(*reader); }
  auto closed = file->close();
  if (copyError) {
    outcome.error = std::move(copyError);
  } else if (!closed) {
    outcome.error = closed.error();
  } else if (written > job.budget || written != job.entry.size) {
    outcome.error = Error{"Ошибка распаковки"};
  }
  return outcome;
}

// The jobs in runs that may be written at once: within a run no file has the
// name of another, or of a folder another needs, even where only letter case
// tells them apart. A name with "~" stands alone, as it may be a short name
// that Windows gave to another file.
std::vector<std::pair<std::size_t, std::size_t>> independentRuns(const std::vector<Job>& jobs) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders;
  std::size_t start = 0;
  auto close = [&](std::size_t end) {
    if (end > start) runs.emplace_back(start, end);
    start = end;
    files.clear();
    folders.clear();
  };
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::string key = base::lowerCase(jobs[i].entry.name);
    if (key.find('~') != std::string::npos) {
      close(i);
      close(i + 1);
      continue;
    }
    bool clash = files.contains(key) || folders.contains(key);
    std::vector<std::string> parents;
    for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      parents.push_back(key.substr(0, slash));
      clash = clash || files.contains(parents.back());
    }
    if (clash) close(i);
    files.insert(key);
    for (auto& parent : parents) folders.insert(std::move(parent));
  }
  close(jobs.size());
  return runs;
}

constexpr std::size_t bufferSize = 256 * 1024;

// The first error of the jobs from first on, one after another.
std::optional<Error> extractInOrder(const ZipArchive& archive, const std::string& destination,
                                    const std::vector<Job>& jobs, std::size_t first) {
  std::vector<std::uint8_t> buffer(bufferSize);
  for (std::size_t i = first; i < jobs.size(); ++i) {
    auto outcome = extract(archive, destination, jobs[i], buffer);
    if (outcome.error) return outcome.error;
  }
  return std::nullopt;
}

// The same outcome as extractInOrder, with the files of each independent run
// written by several threads. Should a run fail, what its jobs from the first
// failing one on have written is removed and they are done again in order, so
// that a failure that depends on the others (a full disk) is the one the order
// gives.
// A helper thread joined when it goes, also when the work of the thread that
// started it throws (std::jthread without the stop token, which not every
// standard library of the builds has).
class Helper {
 public:
  template <class Work>
  explicit Helper(Work& work) : thread_(work) {}
  Helper(Helper&&) noexcept = default;
  Helper& operator=(Helper&&) = delete;
  ~Helper() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

std::optional<Error> extractAtOnce(const ZipArchive& archive, const std::string& destination,
                                   const std::vector<Job>& jobs, unsigned workers) {
  for (auto [begin, end] : independentRuns(jobs)) {
    std::vector<Outcome> outcomes(end - begin);
    std::atomic<std::size_t> next{begin};
    std::atomic<std::size_t> firstFailure{end};
    auto work = [&] {
      std::vector<std::uint8_t> buffer(bufferSize);
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= end || i > firstFailure.load()) return;
        outcomes[i - begin] = extract(archive, destination, jobs[i], buffer, true);
        if (outcomes[i - begin].error) {
          std::size_t seen = firstFailure.load();
          while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
          }
        }
      }
    };
    std::vector<Helper> helpers;
    const std::size_t wanted = std::min<std::size_t>(workers, end - begin);
    for (std::size_t t = 1; t < wanted; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers: the work is the same
      }
    }
    work();
    helpers.clear();  // joins them

    const std::size_t failed = firstFailure.load();
    if (failed == end) continue;
    // Files first, then the folders they alone needed (the helpers are gone:
    // nothing writes meanwhile), so that the order finds what it would have.
    for (std::size_t i = failed; i < end; ++i) {
      if (outcomes[i - begin].created) (void)platform::removeFile(outcomes[i - begin].target);
    }
    std::vector<std::string> folders;
    for (std::size_t i = failed; i < end; ++i) {
      auto& noted = outcomes[i - begin].folders;
      folders.insert(folders.end(), noted.begin(), noted.end());
    }
    // A folder's name is longer than its parent's: inner ones go first.
    std::ranges::sort(folders, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& folder : folders) {
      auto left = platform::listFolder(folder);
      if (left && left->empty()) (void)platform::removeTree(folder);
    }
    return extractInOrder(archive, destination, jobs, failed);
  }
  return std::nullopt;
}

bool worthThreads(const std::vector<Job>& jobs, const UnpackOptions& options) {
  std::uint64_t total = 0;
  for (const auto& job : jobs) total += job.entry.size;
  return jobs.size() >= options.threadsFromFiles && total >= options.threadsFromBytes;
}

}  // namespace

Result<void> unpack(const std::string& archivePath, const std::string& destination, const std::string& entry,
                    const UnpackOptions& options) {
  auto archive = ZipArchive::open(archivePath);
  if (!archive) return fail(archive.error());
  if (archive->entryCount() > entryLimit) return fail("Слишком много файлов");

  // The whole central directory is checked before the first file is written:
  // a refused archive leaves nothing behind, and no system error of a later
  // name decides the verdict halfway (which would differ between systems).
  // The budget before each file is known, since every file before it must
  // have been written at exactly its declared size for it to be reached.
  std::uint64_t budget = sizeBudget;
  bool found = false;
  std::optional<Error> refused;
  std::vector<Job> jobs;
  auto checked = archive->forEachEntry([&](const ZipEntry& item) {
    std::string_view name = item.name;
    if (name.ends_with('/')) name.remove_suffix(1);
    if (base::refuseName(name, platform::namesDevice) || item.type == EntryType::link) {
      refused = Error{std::string(invalidPath)};
      return false;
    }
    if (item.directory()) return true;  // folders come only as the parents of files
    if (item.type != EntryType::regular || item.size > budget) {
      refused = Error{"Неверный тип или размер файла"};
      return false;
    }
    jobs.push_back(Job{item, budget});
    budget -= item.size;
    if (item.name == entry) found = true;
    return true;
  });
  if (!checked) return fail(checked.error());
  if (refused) return fail(std::move(*refused));
  // Windows keeps one file for names that differ only in letter case.
  std::vector<std::string_view> names;
  names.reserve(jobs.size());
  for (const auto& job : jobs) names.push_back(job.entry.name);
  if (base::findNameClash(names)) return fail(std::string(invalidPath));

  const unsigned workers =
      options.workers != 0 ? options.workers : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  auto failed = workers > 1 && worthThreads(jobs, options) ? extractAtOnce(*archive, destination, jobs, workers)
                                                   : extractInOrder(*archive, destination, jobs, 0);
  if (failed) return fail(std::move(*failed));
  if (!found) return fail("Нет исполняемого файла");
  return {};
}

}  // namespace halvek::release
