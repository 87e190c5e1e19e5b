/*
 * Builds the manifest of a client folder, merges the live manifest's "keep" flags into it and
 * writes it as JSON. hashClient makes the manifest, carryKeepFlags edits it in place, and
 * manifestText writes what it is given, so it has to run after the flags are settled.
 */
#include "client_manifest.h"

#include <set>

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/names.h"
#include "content_sum.h"
#include "glob.h"

namespace halvek::publish {
namespace {

bool anyMatch(const std::vector<std::string>& patterns, std::string_view path) {
  return std::ranges::any_of(patterns, [&](const std::string& pattern) { return globMatch(pattern, path); });
}

}  // namespace

Result<HashedClient> hashClient(const std::string& folder, const ManifestFlags& flags, std::int64_t version,
                                Progress& progress) {
  auto collected = clientFiles(folder);
  if (!collected) return fail(collected.error());
  HashedClient client{.files = std::move(*collected), .manifest = {.Version = version, .Files = {}}};
  std::uint64_t allBytes = 0;
  for (const auto& file : client.files) {
    // All sizes are checked before the first file is hashed, so an oversized file is refused
    // without a long wait, and the progress gets its total. The cast turns a negative size into a
    // huge one, which is refused as well.
    if (static_cast<std::uint64_t>(file.size) > base::largestClientFile) {
      return fail("refusing \"" + file.path + "\": larger than 8 GiB");
    }
    allBytes += static_cast<std::uint64_t>(file.size);
  }
  progress.step("hashing", client.files.size(), allBytes);
  client.manifest.Files.reserve(client.files.size());
  for (auto& file : client.files) {
    auto digest = sumFile(file.diskPath, progress);
    if (!digest) return fail(digest.error());
    progress.addFile();
    file.digest = std::move(*digest);
    // Entries are added in the order of client.files, so the same index names the same file in
    // both lists.
    client.manifest.Files.push_back({.Path = file.path,
                                     .Size = file.size,
                                     .Hash = base::Digest::fromText(file.digest).value(),
                                     .Keep = anyMatch(flags.keepPatterns, file.path),
                                     .Exec = anyMatch(flags.execPatterns, file.path)});
  }
  return client;
}

Result<std::vector<std::string>> carryKeepFlags(const sync::Manifest& live, sync::Manifest& next,
                                                const ManifestFlags& flags) {
  const std::set<std::string> dropped(flags.noKeepPaths.begin(), flags.noKeepPaths.end());
  std::set<std::string> listed;
  for (const auto& file : next.Files) listed.insert(file.Path);
  // This runs before any flag is touched, so a refusal leaves next as it was.
  for (const auto& path : dropped) {
    if (!listed.contains(path)) return fail("--no-keep \"" + path + "\": the client lists no such file");
  }
  std::set<std::string> keptLive;
  for (const auto& file : live.Files) {
    if (file.Keep) keptLive.insert(file.Path);
  }
  std::vector<std::string> notes;
  for (auto& file : next.Files) {
    // Being dropped is tested first and wins over both the live flag and a keep pattern that
    // matched the path in this publish.
    if (dropped.contains(file.Path)) {
      file.Keep = false;
    } else if (!file.Keep && keptLive.contains(file.Path)) {
      file.Keep = true;
      notes.push_back("\"keep\" of " + file.Path + " carried over from the live manifest (--no-keep " + file.Path +
                      " drops it)");
    }
  }
  return notes;
}

std::string manifestText(const sync::Manifest& manifest) {
  namespace key = base::manifestKey;
  // The ordered type writes keys in the order they are added here; the plain one would sort them.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& file : manifest.Files) {
    list.push_back({
        {key::path, file.Path},
        {key::size, file.Size},
        {key::hash, file.Hash.text()},
        {key::keep, file.Keep},
        {key::exec, file.Exec},
    });
  }
  nlohmann::ordered_json document;
  document[key::version] = manifest.Version;
  document[key::files] = std::move(list);
  // dump throws on text that is not UTF-8; paths that came through clientFiles have already been
  // checked for that.
  return document.dump();
}

}  // namespace halvek::publish
