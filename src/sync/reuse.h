// What a download may use instead of fetching an object whole: the temporary
// files that earlier runs left behind, continued by Range, and the client's
// own files of the same content, copied. Whatever is reused, the whole file's
// size and digest still decide whether it is accepted.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/resume.h"
#include "platform/files.h"

namespace halvek::sync {

inline constexpr std::string_view temporaryPrefix = base::downloadTemporaryPrefix;

// The start of the name of a download's temporary file for the object: the
// prefix, the whole digest and "-"; a unique part follows.
inline std::string temporaryNameFor(const base::Digest& hash) { return base::downloadTemporaryName(hash.text()); }

// The download temporaries found in the client's folders before the downloads
// begin, each of the folders listed once. Safe for use by every worker.
class Leftovers {
 public:
  // Notes every temporary file among the folder's names; a folder that is
  // not there has none.
  void gather(const std::string& folder);

  // Notes an object this sync downloads into the folder, before the
  // downloads begin: a name of an earlier launcher carries only the start of
  // a digest, and is continued only by the one such object it can be for.
  void expect(const std::string& folder, const base::Digest& hash);

  // One of the temporaries for the object in the folder, taken over so that
  // no one else uses it; nothing when there is none that no process holds.
  // Only a plain file of the player's with one name is taken, never through a link.
  std::optional<platform::TemporaryFile> take(const std::string& folder, const base::Digest& hash);

  // Whether a temporary for the object in the folder was gathered and not
  // taken yet: its download will continue it rather than ask for the whole.
  bool holds(const std::string& folder, const base::Digest& hash);

  // The place (folder and name start) a download of the object in the folder
  // would continue: what the set of wanted ones holds.
  static std::string placeFor(const std::string& folder, const base::Digest& hash);

  // Removes every gathered temporary that was not taken, that no process
  // holds and whose place is not wanted: those of objects no longer needed,
  // and those of older launchers, which carry no object in their names.
  // Like take, it removes only plain files of the player's, never through a link.
  void removeUnwanted(const std::set<std::string>& wanted);

 private:
  std::optional<platform::TemporaryFile> takeFirst(const std::string& place);

  std::mutex mutex_;
  std::set<std::string> paths_;     // gathered, not taken
  std::set<std::string> expected_;  // the places of the objects this sync downloads
};

// The client's files, by digest, that the index vouched for when the
// downloads began: sources for a copy in place of a request.
class LocalCopies {
 public:
  struct Source {
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // as the index vouched for it
  };

  void add(const base::Digest& hash, Source source) { sources_[hash].push_back(std::move(source)); }
  std::span<const Source> of(const base::Digest& hash) const;
  bool empty() const { return sources_.empty(); }

 private:
  std::map<base::Digest, std::vector<Source>> sources_;
};

// What a sync's downloads may reuse; either may be missing.
struct Reuse {
  Leftovers* leftovers = nullptr;
  const LocalCopies* copies = nullptr;
};

}  // namespace halvek::sync
