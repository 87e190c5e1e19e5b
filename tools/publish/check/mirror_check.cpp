#include "mirror_check.h"

#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/case_fold.h"
#include "base/digest.h"
#include "base/hex.h"
#include "base/names.h"
#include "base/path_rule.h"
#include "buffer_bytes.h"
#include "client_files.h"
#include "install/pe_image.h"
#include "launcher.h"
#include "platform/device_name.h"
#include "platform/files.h"
#include "platform/https.h"
#include "release/channel.h"
#include "release/release_record.h"
#include "selfupdate/update_feed.h"
#include "selfupdate/update_install.h"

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

std::string megabytes(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes + 50'000) / 100'000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// The member whose key matches without regard to letter case, as the launcher
// reads keys; the last such one, or null.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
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
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return "not JSON";
  if (!document.is_object()) return "not a JSON object";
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
    const std::string p = path && path->is_string() ? path->get<std::string>() : "";
    if (!base::valid(p, platform::namesDevice)) return where + ": the path " + inQuotes(p) + " is not one the launcher accepts";
    const std::string named = where + " (" + inQuotes(p) + ")";
    if (!base::hexDigest(hash && hash->is_string() ? hash->get<std::string>() : "")) {
      return named + ": the digest is not 64 lowercase hexadecimal digits";
    }
    const bool outOfRange = size && size->is_number_integer() &&
                            (size->is_number_unsigned() ? size->get<std::uint64_t>() > base::largestClientFile
                                                        : static_cast<std::uint64_t>(size->get<std::int64_t>()) >
                                                              base::largestClientFile);
    if (outOfRange) {
      return named + ": the size is not between 0 and 8 GiB";
    }
  }
  return "refused by the launcher's decoder";
}

// Reports how far a long pass got, at most once an interval.
class Progress {
 public:
  Progress(const ProgressLine& line, std::chrono::milliseconds every)
      : line_(line), every_(every), next_(std::chrono::steady_clock::now() + every) {}

  void at(std::size_t objects, std::size_t allObjects, std::uint64_t bytes, std::uint64_t allBytes) {
    if (!line_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + every_;
    line_("checking objects: " + std::to_string(objects) + " of " + std::to_string(allObjects) + ", " +
          megabytes(bytes) + " of " + megabytes(allBytes));
  }

 private:
  const ProgressLine& line_;
  std::chrono::milliseconds every_;
  std::chrono::steady_clock::time_point next_;
};

class Checker {
 public:
  Checker(const CheckOptions& options, const ProgressLine& progress) : options_(options), progress_(progress) {}

  CheckReport run() {
    checkClient();
    checkFeed();
    if (!options_.channel.empty()) checkChannel();
    return std::move(report_);
  }

 private:
  void fault(std::string text) { report_.faults.push_back(std::move(text)); }
  void checked(std::string text) { report_.checked.push_back(std::move(text)); }

  void checkClient() {
    const std::string base = options_.mirror + "/" + std::string(clientFolderOnMirror);
    const std::string shown = std::string(clientFolderOnMirror) + "/" + options_.manifestName;
    auto manifest = readManifest(base + "/" + options_.manifestName);
    if (!manifest) {
      fault(shown + ": " + manifest.error().message);
      return;
    }
    std::uint64_t bytes = 0;
    for (const auto& file : manifest->Files) bytes += static_cast<std::uint64_t>(file.Size);
    checked(shown + ": version " + std::to_string(manifest->Version) + ", " + std::to_string(manifest->Files.size()) +
            " files, " + std::to_string(bytes) + " bytes");
    checkNames(*manifest);
    checkObjects(base, *manifest);
  }

  // The launcher takes both entries of a pair; a Windows client cannot hold both.
  void checkNames(const sync::Manifest& manifest) {
    std::set<std::string_view> seen;
    std::vector<std::string_view> paths;
    for (const auto& file : manifest.Files) {
      if (seen.insert(file.Path).second) {
        paths.push_back(file.Path);
      } else {
        fault(inQuotes(file.Path) + " is listed more than once");
      }
    }
    if (auto collisions = checkCaseCollisions(paths); !collisions) fault(collisions.error().message);
  }

  void checkObjects(const std::string& base, const sync::Manifest& manifest) {
    struct Object {
      std::int64_t size;
      std::string_view path;  // the first entry that names it
    };
    std::map<base::Digest, Object> objects;  // in the order of the digests' texts
    std::vector<base::Digest> order;
    std::uint64_t allBytes = 0;
    for (const auto& file : manifest.Files) {
      auto [known, added] = objects.try_emplace(file.Hash, Object{file.Size, file.Path});
      if (added) {
        order.push_back(file.Hash);
        allBytes += static_cast<std::uint64_t>(file.Size);
      } else if (known->second.size != file.Size) {
        fault(inQuotes(known->second.path) + " and " + inQuotes(file.Path) + " have the same digest but sizes " +
              std::to_string(known->second.size) + " and " + std::to_string(file.Size) +
              ": one of them is always damaged on download");
      }
    }
    Progress progress(progress_, options_.progressEvery);
    std::uint64_t bytes = 0;
    std::size_t faultsBefore = report_.faults.size();
    for (std::size_t i = 0; i < order.size(); ++i) {
      progress.at(i, order.size(), bytes, allBytes);
      const Object& object = objects.at(order[i]);
      checkObject(base, order[i].text(), object.size, object.path);
      bytes += static_cast<std::uint64_t>(object.size);
    }
    const std::size_t damaged = report_.faults.size() - faultsBefore;
    checked(std::string(base::objectFolderName) + "/: " + std::to_string(order.size()) + " objects, " +
            (damaged == 0 ? "each present with its size and digest" : std::to_string(damaged) + " faulty"));
  }

  void checkObject(const std::string& base, std::string_view digest, std::int64_t size, std::string_view path) {
    const std::string name = std::string(base::objectFolderName) + "/" + std::string(digest);
    const std::string of = name + " (" + inQuotes(path) + ")";
    const std::string disk = base + "/" + name;
    auto info = platform::fileInfo(disk);
    if (!info) return fault(of + ": " + info.error().message);
    if (info->type == platform::FileType::missing) return fault(of + ": missing");
    if (info->type != platform::FileType::regular) return fault(of + ": not a regular file");
    if (info->size != size) {
      return fault(of + ": " + std::to_string(info->size) + " bytes, the manifest lists " + std::to_string(size));
    }
    auto sum = platform::sum(disk);
    if (!sum) return fault(of + ": " + sum.error().message);
    if (*sum != digest) return fault(of + ": its content has the digest " + *sum);
  }

  // The feed is optional: a mirror that publishes none simply offers no update.
  void checkFeed() {
    const std::string folder = options_.mirror + "/" + std::string(updatesFolderName);
    const std::string recordName = std::string(updatesFolderName) + "/" + std::string(selfupdate::readyRecordName);
    const std::string recordPath = options_.mirror + "/" + recordName;
    auto info = platform::fileInfo(recordPath);
    if (!info) return fault(recordName + ": " + info.error().message);
    if (info->type == platform::FileType::missing) {
      checked(recordName + ": none, so no launcher update is offered");
      return;
    }
    if (info->type == platform::FileType::regular && static_cast<std::uint64_t>(info->size) > selfupdate::readyRecordLimit) {
      return fault(recordName + ": larger than the 64 KiB the launcher reads");
    }
    auto bytes = platform::readEntireFile(recordPath);
    if (!bytes) return fault(recordName + ": " + bytes.error().message);
    auto ready = selfupdate::parseReady(*bytes);
    if (!ready) return fault(recordName + ": the launcher refuses it (" + ready.error().message + ")");
    if (ready->SHA256.empty()) {
      checked(recordName + ": version " + std::to_string(ready->Version) + " names no build, so no update is offered");
      return;
    }

    const std::string exeName = std::string(updatesFolderName) + "/" + std::string(selfupdate::launcherName);
    const std::string exePath = folder + "/" + std::string(selfupdate::launcherName);
    auto exe = platform::fileInfo(exePath);
    if (!exe) return fault(exeName + ": " + exe.error().message);
    if (exe->type == platform::FileType::missing) return fault(exeName + ": missing, but " + recordName + " names it");
    if (exe->type != platform::FileType::regular) return fault(exeName + ": not a regular file");
    if (static_cast<std::uint64_t>(exe->size) > selfupdate::launcherLimit) {
      return fault(exeName + ": larger than the 64 MiB the launcher downloads");
    }
    auto build = platform::readEntireFile(exePath);
    if (!build) return fault(exeName + ": " + build.error().message);
    if (base::sha256Text(*build) != ready->SHA256) {
      return fault(exeName + ": its digest is not the one " + recordName + " names");
    }
    // Launchers set a build aside that their image check refuses.
    auto machine = install::peMachine(BufferBytes(*build));
    if (!machine || *machine != install::machineAmd64) return fault(exeName + ": not a Windows x64 program");
    checked(recordName + ": version " + std::to_string(ready->Version) + ", " + exeName + " " +
            std::to_string(build->size()) + " bytes, sha256 " + ready->SHA256);
  }

  void checkChannel() {
    const std::string recordName = std::string(release::releaseRecordName);
    const std::string recordPath = options_.channel + "/" + recordName;
    auto info = platform::fileInfo(recordPath);
    if (!info) return fault("channel " + recordName + ": " + info.error().message);
    if (info->type == platform::FileType::missing) return fault("channel " + recordName + ": missing");
    if (info->type == platform::FileType::regular && static_cast<std::uint64_t>(info->size) > release::releaseRecordLimit) {
      return fault("channel " + recordName + ": larger than the 1 MiB the launcher reads");
    }
    auto bytes = platform::readEntireFile(recordPath);
    if (!bytes) return fault("channel " + recordName + ": " + bytes.error().message);
    const auto key = release::releaseKeyBytes(options_.releaseKey);
    auto record = release::verify(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), key);
    if (!record) {
      return fault("channel " + recordName + ": does not verify with the key, or its record breaks the launcher's rules");
    }
    const std::string archiveName = record->SHA256 + ".zip";
    const std::string archivePath = options_.channel + "/" + archiveName;
    auto archive = platform::fileInfo(archivePath);
    if (!archive) return fault("channel " + archiveName + ": " + archive.error().message);
    if (archive->type == platform::FileType::missing) {
      return fault("channel " + archiveName + ": missing, but " + recordName + " names it");
    }
    if (archive->type != platform::FileType::regular) return fault("channel " + archiveName + ": not a regular file");
    if (static_cast<std::uint64_t>(archive->size) > release::releaseArchiveLimit) {
      return fault("channel " + archiveName + ": larger than the 8 GiB the launcher downloads");
    }
    auto sum = platform::sum(archivePath);
    if (!sum) return fault("channel " + archiveName + ": " + sum.error().message);
    if (*sum != record->SHA256) return fault("channel " + archiveName + ": its content has the digest " + *sum);
    checked("channel " + recordName + ": version " + std::to_string(record->Version) + ", entry " +
            inQuotes(record->Entry) + ", " + archiveName + " " + std::to_string(archive->size) + " bytes");
  }

  const CheckOptions& options_;
  const ProgressLine& progress_;
  CheckReport report_;
};

}  // namespace

Result<sync::Manifest> readManifest(const std::string& path) {
  auto info = platform::fileInfo(path);
  if (!info) return fail(info.error());
  if (info->type == platform::FileType::missing) return fail("missing");
  auto file = platform::InputFile::open(path);
  if (!file) return fail(file.error());
  FileBody body(std::move(*file));
  auto manifest = sync::decodeManifest(body);
  if (manifest) return manifest;
  std::string why = "unreadable";
  if (info->type == platform::FileType::regular && static_cast<std::uint64_t>(info->size) > sync::manifestReadLimit) {
    why = whyRefused(std::string(sync::manifestReadLimit + 1, ' '));
  } else if (auto text = platform::readEntireFile(path)) {
    why = whyRefused(*text);
  }
  return fail("the launcher refuses it (\"" + std::string(sync::invalidManifestText) + "\"): " + why);
}

CheckReport checkMirror(const CheckOptions& options, const ProgressLine& progress) {
  return Checker(options, progress).run();
}

}  // namespace halvek::publish
