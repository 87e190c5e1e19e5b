#include "push.h"

#include "common/mirror_names.h"
#include "common/publish_lock.h"
#include "common/published_file.h"
#include "platform/files.h"
#include "platform/process.h"

namespace halvek::publish {
namespace {

std::vector<std::string> neverSent() {
  return {"--exclude=" + std::string(publishLockName), "--exclude=" + std::string(temporaryPrefix) + "*"};
}

// With a "/" at its end rsync copies a folder's contents, not the folder.
std::string asFolder(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// One run of rsync over the tree with the filters; the names it sent.
Result<std::vector<std::string>> runPass(const PushOptions& options, const std::vector<std::string>& filters) {
  // Its list of names and its complaints, in files of the tool's own kind
  // that no pass sends and that go with the run.
  auto names = platform::TemporaryFile::create(options.root, temporaryPrefix);
  if (!names) return fail(names.error());
  auto errors = platform::TemporaryFile::create(options.root, temporaryPrefix);
  if (!errors) return fail(errors.error());
  (void)names->close();
  (void)errors->close();
  std::vector<std::string> arguments{"--recursive", "--times", "--perms", "--delay-updates", "--out-format=%n"};
  if (options.dryRun) arguments.push_back("--dry-run");
  arguments.insert(arguments.end(), filters.begin(), filters.end());
  // No option can follow: a path that begins with "-" stays a path.
  arguments.push_back("--");
  arguments.push_back(asFolder(options.root));
  arguments.push_back(asFolder(options.destination));
  auto process = platform::Process::start({.program = options.rsync,
                                           .arguments = arguments,
                                           .standardOutputFile = names->path(),
                                           .standardErrorFile = errors->path()});
  if (!process) return fail(options.rsync + ": " + process.error().message + " (is rsync installed?)");
  auto status = process->wait();
  if (!status) return fail(status.error());
  if (*status != 0) {
    auto said = platform::readEntireFile(errors->path());
    return fail(options.rsync + " ended with status " + std::to_string(*status) +
                (said && !said->empty() ? ": " + *said : std::string()));
  }
  auto listed = platform::readEntireFile(names->path());
  if (!listed) return fail(listed.error());
  std::vector<std::string> sent;
  for (std::size_t start = 0; start < listed->size();) {
    std::size_t end = listed->find('\n', start);
    if (end == std::string::npos) end = listed->size();
    std::string name = listed->substr(start, end - start);
    if (!name.empty() && name.back() != '/') sent.push_back(std::move(name));  // folders are no news
    start = end + 1;
  }
  return sent;
}

}  // namespace

std::vector<std::string> contentPassFilters() {
  auto filters = neverSent();
  filters.push_back("--exclude=/*/*.json");
  filters.push_back("--exclude=release.json");
  return filters;
}

std::vector<std::string> recordPassFilters() {
  auto filters = neverSent();
  filters.insert(filters.end(), {"--include=*/", "--include=/*/*.json", "--include=release.json", "--exclude=*"});
  // A record rewritten within the second at the same size would pass rsync's
  // quick check unsent: records are few and small, so they are compared by content.
  filters.push_back("--checksum");
  return filters;
}

Result<PushSummary> push(const PushOptions& options) {
  if (auto layout = requireMirrorRoot(options.root); !layout) return fail(layout.error());
  auto info = platform::fileInfo(options.root);
  if (!info) return fail(info.error());
  if (info->type != platform::FileType::folder) return fail(options.root + ": not a folder");
  // A publish between the passes could send a manifest whose objects the
  // first pass never saw: the publishing verbs' folders stay locked meanwhile.
  std::vector<PublishLock> locks;
  locks.emplace_back(options.root + "/" + std::string(clientFolderOnMirror), options.lock);
  locks.emplace_back(options.root + "/" + std::string(updatesFolderName), options.lock);
  locks.emplace_back(options.root, options.lock);  // a release channel's own
  for (auto& lock : locks) {
    if (auto held = lock.holdIfThere(); !held) return fail(held.error());
  }
  PushSummary summary;
  auto content = runPass(options, contentPassFilters());
  if (!content) return fail("the first pass (objects and builds): " + content.error().message + "; no record sent");
  summary.content = std::move(*content);
  auto records = runPass(options, recordPassFilters());
  if (!records) return fail("the second pass (manifests and records): " + records.error().message);
  summary.records = std::move(*records);
  return summary;
}

}  // namespace halvek::publish
