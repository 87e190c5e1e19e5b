#include "publish.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/names.h"
#include "client_files.h"
#include "glob.h"
#include "published_file.h"
#include "platform/files.h"

namespace halvek::publish {
namespace {

bool anyMatch(const std::vector<std::string>& patterns, std::string_view path) {
  return std::ranges::any_of(patterns, [&](const std::string& pattern) { return globMatch(pattern, path); });
}

// Copies the file into the object folder, proving on the way that it still
// holds the content that was summed.
Result<void> writeObject(const ClientFile& file, const std::string& objectFolder) {
  auto input = platform::InputFile::open(file.diskPath);
  if (!input) return fail(input.error());
  auto output = platform::TemporaryFile::create(objectFolder, temporaryPrefix);
  if (!output) return fail(output.error());
  base::Sha256 digest;
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::int64_t copied = 0;
  for (;;) {
    auto n = input->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    std::span<const std::uint8_t> chunk(buffer.data(), *n);
    if (auto written = output->write(chunk); !written) return written;
    digest.update(chunk);
    copied += static_cast<std::int64_t>(*n);
  }
  if (copied != file.size || digest.finish() != file.digest) {
    return fail("\"" + file.path + "\" changed while it was published");
  }
  if (auto closed = output->close(); !closed) return closed;
  if (auto mode = output->setMode(publishedMode); !mode) return mode;
  return output->commitAs(objectFolder + "/" + file.digest);
}

// An object already there from an earlier run is kept: its name is its digest,
// and it was put in place whole by a rename.
Result<bool> objectPresent(const std::string& objectPath, std::int64_t size) {
  auto info = platform::fileInfo(objectPath);
  if (!info) return fail(info.error());
  return info->type == platform::FileType::regular && info->size == size;
}

std::string manifestText(const PublishOptions& options, const std::vector<ClientFile>& files) {
  namespace key = base::manifestKey;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& file : files) {
    list.push_back({
        {key::path, file.path},
        {key::size, file.size},
        {key::hash, file.digest},
        {key::keep, anyMatch(options.keepPatterns, file.path)},
        {key::exec, anyMatch(options.execPatterns, file.path)},
    });
  }
  nlohmann::ordered_json manifest;
  manifest[key::version] = options.version;
  manifest[key::files] = std::move(list);
  return manifest.dump();
}

}  // namespace

Result<PublishSummary> publish(const PublishOptions& options) {
  auto collected = clientFiles(options.clientFolder);
  if (!collected) return fail(collected.error());
  std::vector<ClientFile> files = std::move(*collected);
  for (const auto& file : files) {
    if (static_cast<std::uint64_t>(file.size) > base::largestClientFile) {
      return fail("refusing \"" + file.path + "\": larger than 8 GiB");
    }
  }

  std::string objectFolder = options.outFolder + "/" + std::string(base::objectFolderName);
  if (auto made = platform::createFolders(objectFolder, publishedFolderMode); !made) return fail(made.error());

  PublishSummary summary{.files = files.size()};
  std::set<std::string> handled;
  for (auto& file : files) {
    auto digest = platform::sum(file.diskPath);
    if (!digest) return fail(digest.error());
    file.digest = std::move(*digest);
    if (!handled.insert(file.digest).second) continue;
    ++summary.objects;
    auto present = objectPresent(objectFolder + "/" + file.digest, file.size);
    if (!present) return fail(present.error());
    if (*present) continue;
    if (auto written = writeObject(file, objectFolder); !written) return fail(written.error());
    ++summary.newObjects;
  }

  if (auto written = publishFile(options.outFolder, options.manifestName, manifestText(options, files));
      !written) {
    return fail(written.error());
  }
  return summary;
}

}  // namespace halvek::publish
