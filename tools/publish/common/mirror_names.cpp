/*
 * Tells a mirror root from the client folder inside it, and writes and parses the names of
 * replaced manifests. Each of the two require functions refuses a folder whose content shows that
 * it is the other kind. replacedManifestName and parseReplacedManifestName share one layout and
 * must change together, because the parser relies on fixed positions in the time stamp.
 */
#include "mirror_names.h"

#include <chrono>

#include "cli.h"

#include "base/names.h"
#include "base/paths.h"
#include "platform/files.h"

namespace halvek::publish {
namespace {

// A failed lookup counts as no folder, so the checks below refuse only on a folder they have
// found.
bool isFolder(const std::string& path) {
  auto info = platform::fileInfo(path);
  return info && info->type == platform::FileType::folder;
}

// The folder that holds the one the path names, in the system's form.
std::string parentOf(const std::string& path) {
  std::string parent = base::folderOf(base::cleanPath(path));
  return parent.empty() ? std::string(".") : parent;
}

}  // namespace

Result<void> requireClientFolder(const std::string& folder) {
  const std::string client = folder + "/" + std::string(clientFolderOnMirror);
  // A subfolder with the client's name is not enough to refuse; it must hold the object folder, or
  // the updates folder must stand beside it.
  if (isFolder(client + "/" + std::string(base::objectFolderName)) || isFolder(folder + "/" + std::string(updatesFolderName))) {
    return fail(folder + " is a mirror root (it holds " + std::string(clientFolderOnMirror) + "/ or " +
                std::string(updatesFolderName) + "/); give the client folder the mirror serves: " + client);
  }
  return {};
}

Result<void> requireMirrorRoot(const std::string& root) {
  for (std::string_view inside : {base::objectFolderName, replacedFolderName}) {
    if (isFolder(root + "/" + std::string(inside))) {
      return fail(root + " is a mirror's client folder (it holds " + std::string(inside) +
                  "/); give the mirror root that holds " + std::string(clientFolderOnMirror) + "/: " +
                  parentOf(root));
    }
  }
  return {};
}
namespace {

std::string twoDigits(unsigned value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

}  // namespace

// Time 0, version 7 and "m.json" give "19700101T000000Z.7.m.json".
std::string replacedManifestName(std::int64_t unixSeconds, std::int64_t version, std::string_view manifestName) {
  using namespace std::chrono;
  const sys_seconds at{seconds(unixSeconds)};
  // floor rounds towards the past, so the time of day stays non-negative even before 1970, where a
  // plain cast would round the other way.
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  std::string year = std::to_string(static_cast<int>(date.year()));
  // Year 987 becomes "0987", which keeps the later fields where the parser looks for them.
  year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
  return year + twoDigits(static_cast<unsigned>(date.month())) + twoDigits(static_cast<unsigned>(date.day())) +
         "T" + twoDigits(static_cast<unsigned>(time.hours().count())) +
         twoDigits(static_cast<unsigned>(time.minutes().count())) +
         twoDigits(static_cast<unsigned>(time.seconds().count())) + "Z." + std::to_string(version) + "." +
         std::string(manifestName);
}

std::optional<ReplacedManifest> parseReplacedManifestName(std::string_view name, std::string_view manifestName) {
  // YYYYMMDDTHHMMSSZ
  constexpr std::size_t stampSize = 16;
  // The 2 stands for the dots around the version. This length check also keeps the subtraction for
  // the middle part from wrapping below zero.
  if (name.size() < stampSize + 2 + manifestName.size() || !name.ends_with(manifestName)) return std::nullopt;
  const std::string_view stamp = name.substr(0, stampSize);
  if (stamp[8] != 'T' || stamp[15] != 'Z' || name[stampSize] != '.') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) { return integer(stamp.substr(at, length)); };
  const auto y = number(0, 4), mo = number(4, 2), d = number(6, 2), h = number(9, 2), mi = number(11, 2),
             s = number(13, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year(static_cast<int>(*y)), month(static_cast<unsigned>(*mo)),
                            day(static_cast<unsigned>(*d))};
  // The calendar check catches days that a month lacks, such as 20230230.
  if (!date.ok()) return std::nullopt;
  // For "19700101T000000Z.7.m.json" the middle is "7.": 25 characters less the stamp, its dot and
  // the 6 of "m.json". The dot at its end is required, then cut off.
  const std::string_view middle =
      name.substr(stampSize + 1, name.size() - stampSize - 1 - manifestName.size());
  if (!middle.ends_with('.')) return std::nullopt;
  const auto version = integer(middle.substr(0, middle.size() - 1));
  if (!version) return std::nullopt;
  // The sum has a precision of seconds, so its count is Unix time: 19700102T000001Z gives 86401.
  const auto at = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
  return ReplacedManifest{.replacedAt = at.time_since_epoch().count(), .version = *version};
}

}  // namespace halvek::publish
