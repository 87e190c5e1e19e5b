/*
 * Reads a manifest file through the launcher's own decoder and, when that refuses it, looks for a
 * reason to show the operator. readManifest wraps the open file in FileBody so that the decoder
 * can read it like a mirror's answer. After a refusal whyRefused parses the text separately and
 * stops at the first fault it can name. It cannot overturn the decoder: if it finds nothing, the
 * file is still refused, with a general message.
 */
#include "manifest_reading.h"

#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/case_fold.h"
#include "base/hex.h"
#include "base/names.h"
#include "base/path_rule.h"
#include "client_files.h"
#include "platform/device_name.h"
#include "platform/files.h"
#include "platform/https.h"

namespace halvek::publish {
namespace {

// A manifest file in place of the mirror's answer body.
class FileBody final : public platform::HttpBody {
 public:
  explicit FileBody(platform::InputFile file) : file_(std::move(file)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return file_.read(buffer); }

 private:
  platform::InputFile file_;
};

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The member whose key matches without regard to letter case, as the launcher
// reads keys; the last such one, or null.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  // The result points into the object given, so it holds only while that document lives unchanged.
  const nlohmann::json* found = nullptr;
  for (const auto& [name, value] : object.items()) {
    if (base::equalFold(name, key)) found = &value;
  }
  return found;
}

// Only consulted once the launcher's decoder has refused the file, to tell
// the operator where; the verdict is the decoder's.
std::string whyRefused(const std::string& text) {
  namespace key = base::manifestKey;
  if (text.size() > sync::manifestReadLimit) return "larger than the 32 MiB the launcher reads";
  // The last argument turns exceptions off; broken text gives a discarded value instead.
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return "not JSON";
  if (!document.is_object()) return "not a JSON object";
  // A null counts as an absent member here and in the type checks below.
  if (auto* version = member(document, key::version); version && !version->is_null() && !version->is_number_integer()) {
    return inQuotes(key::version) + " is not an integer";
  }
  const nlohmann::json* files = member(document, key::files);
  if (!files || files->is_null() || (files->is_array() && files->empty())) return "no files listed";
  if (!files->is_array()) return inQuotes(key::files) + " is not a list";
  for (std::size_t i = 0; i < files->size(); ++i) {
    const nlohmann::json& entry = (*files)[i];
    const std::string where = "entry " + std::to_string(i + 1);
    if (!entry.is_object()) return where + " is not an object";
    const nlohmann::json* path = member(entry, key::path);
    const nlohmann::json* size = member(entry, key::size);
    const nlohmann::json* hash = member(entry, key::hash);
    for (auto [name, value] : {std::pair{key::path, path}, std::pair{key::hash, hash}}) {
      if (value && !value->is_null() && !value->is_string()) return where + ": " + inQuotes(name) + " is not a text";
    }
    if (size && !size->is_null() && !size->is_number_integer()) return where + ": " + inQuotes(key::size) + " is not an integer";
    for (auto name : {key::keep, key::exec}) {
      if (auto* flag = member(entry, name); flag && !flag->is_null() && !flag->is_boolean()) {
        return where + ": " + inQuotes(name) + " is not true or false";
      }
    }
    // A missing or null path becomes empty text and is left to the path rule. A missing digest is
    // treated the same way below.
    const std::string p = path && path->is_string() ? path->get<std::string>() : "";
    if (!base::valid(p, platform::namesDevice)) return where + ": the path " + inQuotes(p) + " is not one the launcher accepts";
    const std::string named = where + " (" + inQuotes(p) + ")";
    if (!base::hexDigest(hash && hash->is_string() ? hash->get<std::string>() : "")) {
      return named + ": the digest is not 64 lowercase hexadecimal digits";
    }
    // One comparison covers both ends of the range: -1 cast to unsigned is 18446744073709551615,
    // far above the limit. Unsigned numbers are read as such, since those beyond the signed range
    // would not survive the signed read.
    const bool outOfRange = size && size->is_number_integer() &&
                            (size->is_number_unsigned() ? size->get<std::uint64_t>() > base::largestClientFile
                                                        : static_cast<std::uint64_t>(size->get<std::int64_t>()) >
                                                              base::largestClientFile);
    if (outOfRange) {
      return named + ": the size is not between 0 and 8 GiB";
    }
  }
  // The launcher refuses names that Windows takes for one, as the publisher
  // does; a path listed twice as it is is one file to it.
  std::vector<std::string> paths;
  // Exact repeats are left out, so checkCaseCollisions sees each spelling once and does not report
  // a path as clashing with itself.
  std::set<std::string> listed;
  for (const nlohmann::json& entry : *files) {
    const nlohmann::json* path = member(entry, key::path);
    if (path && path->is_string() && listed.insert(path->get<std::string>()).second) {
      paths.push_back(path->get<std::string>());
    }
  }
  if (auto twins = checkCaseCollisions({paths.begin(), paths.end()}); !twins) return twins.error().message;
  return "refused by the launcher's decoder";
}

}  // namespace

Result<sync::Manifest> readManifest(const std::string& path) {
  auto info = platform::fileInfo(path);
  if (!info) return fail(info.error());
  // A missing file comes back as a type and not as an error, so it needs its own test. The message
  // does not name the path.
  if (info->type == platform::FileType::missing) return fail("missing");
  auto file = platform::InputFile::open(path);
  if (!file) return fail(file.error());
  FileBody body(std::move(*file));
  auto manifest = sync::decodeManifest(body);
  if (manifest) return manifest;
  std::string why = "unreadable";
  // A file over the limit is not loaded just to explain the refusal. Blank text one byte over the
  // limit meets the first check in whyRefused, which keeps the wording in one place.
  if (info->type == platform::FileType::regular && static_cast<std::uint64_t>(info->size) > sync::manifestReadLimit) {
    why = whyRefused(std::string(sync::manifestReadLimit + 1, ' '));
  } else if (auto text = platform::readEntireFile(path)) {
    why = whyRefused(*text);
  }
  return fail("the launcher refuses it (\"" + std::string(sync::invalidManifestText) + "\"): " + why);
}

}  // namespace halvek::publish
