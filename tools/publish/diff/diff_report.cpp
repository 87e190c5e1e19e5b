/*
 * Turns a finished ManifestDiff into output, either as text for a person or as an ordered JSON
 * document. Both forms take their totals from the same vectors through totalSize, and both count a
 * download as added plus changed. Neither compares manifests or prints: they return the result,
 * and the chunk reuse figure comes from the caller. The text form passes paths through printable,
 * while the JSON form stores them as they are.
 */
#include "diff_report.h"

#include <vector>

#include "common/cli.h"
#include "common/progress.h"

namespace halvek::publish {
namespace {

void listEntries(std::string& out, char mark, const std::vector<DiffEntry>& entries) {
  for (const auto& entry : entries) {
    out += "  ";
    out += mark;
    out += " " + printable(entry.path) + " (" + std::to_string(entry.size) + " bytes)\n";
  }
}

// Begins with an explicit array, so that no entries still give a list and not a
// default-constructed value.
base::OrderedValue entriesJson(const std::vector<DiffEntry>& entries) {
  base::OrderedValue list = base::OrderedValue::array();
  for (const auto& entry : entries) {
    base::OrderedValue item;
    item["path"] = entry.path;
    item["size"] = entry.size;
    list.push_back(std::move(item));
  }
  return list;
}

// The counts and the list come from one vector, so "files" matches the length of "entries".
base::OrderedValue amountJson(const std::vector<DiffEntry>& entries) {
  base::OrderedValue amount;
  amount["files"] = entries.size();
  amount["bytes"] = totalSize(entries);
  amount["entries"] = entriesJson(entries);
  return amount;
}

}  // namespace

base::OrderedValue diffJson(const ManifestDiff& diff, std::optional<std::uint64_t> withChunkReuse) {
  base::OrderedValue document;
  base::OrderedValue download;
  download["files"] = diff.added.size() + diff.changed.size();
  download["bytes"] = totalSize(diff.added) + totalSize(diff.changed);
  // The key is present even without a figure: a default-constructed value then means "not given",
  // which a reader must keep apart from a real 0.
  download["withChunkReuse"] = withChunkReuse ? base::OrderedValue(*withChunkReuse) : base::OrderedValue();
  document["download"] = std::move(download);
  document["new"] = amountJson(diff.added);
  document["changed"] = amountJson(diff.changed);
  // A bare count, since the diff keeps no entries for unchanged files.
  document["unchanged"] = diff.unchanged;
  document["kept"] = amountJson(diff.kept);
  document["unlisted"] = amountJson(diff.unlisted);
  base::OrderedValue flags = base::OrderedValue::array();
  for (const auto& change : diff.flagChanges) {
    base::OrderedValue item;
    item["path"] = change.path;
    item["flag"] = std::string(change.flag);
    item["set"] = change.set;
    flags.push_back(std::move(item));
  }
  document["flagChanges"] = std::move(flags);
  return document;
}

// Just 1 takes the singular, so an empty list reads "0 files".
std::string fileCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

std::string amount(std::size_t count, std::uint64_t bytes) {
  return fileCount(count) + ", " + std::to_string(bytes) + " bytes (" + megabytes(bytes) + ")";
}

// The "new" and "changed" lines split the download line: one new file of 100 bytes and two changed
// ones of 50 and 30 give "3 files, 180 bytes", then 100 and 80 below it.
std::string diffReport(const ManifestDiff& diff, bool list, std::optional<std::uint64_t> withChunkReuse) {
  std::string out = "download: " + amount(diff.added.size() + diff.changed.size(),
                                          totalSize(diff.added) + totalSize(diff.changed)) + "\n";
  if (withChunkReuse) {
    out += "  with chunk reuse: " + std::to_string(*withChunkReuse) + " bytes (" + megabytes(*withChunkReuse) + ")\n";
  }
  out += "  new: " + amount(diff.added.size(), totalSize(diff.added)) + "\n";
  out += "  changed: " + amount(diff.changed.size(), totalSize(diff.changed)) + "\n";
  out += "not fetched: " + fileCount(diff.unchanged) + " unchanged, " + fileCount(diff.kept.size()) +
         " marked keep and already there\n";
  out += "no longer listed: " + amount(diff.unlisted.size(), totalSize(diff.unlisted)) +
         ", left on the players' disks\n";
  // Every flag change, list or not: a lost "keep" overwrites each player's own file.
  for (const auto& change : diff.flagChanges) {
    out += std::string("flag ") + std::string(change.flag) + (change.set ? " set on " : " dropped from ") +
           printable(change.path) + "\n";
  }
  // Kept entries are left out of the listing and appear just as a count above; diffJson lists
  // them.
  if (list) {
    listEntries(out, '+', diff.added);
    listEntries(out, '~', diff.changed);
    listEntries(out, '-', diff.unlisted);
  }
  return out;
}

}  // namespace halvek::publish
