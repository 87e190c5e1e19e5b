#include "launcher.h"

#include <algorithm>
#include <vector>

#include "base/digest.h"
#include "base/json_write.h"
#include "buffer_bytes.h"
#include "install/pe_image.h"
#include "platform/files.h"
#include "published_file.h"
#include "selfupdate/update_feed.h"
#include "selfupdate/update_install.h"

namespace halvek::publish {
namespace {

// The whole file, or an error once it proves longer than limit.
Result<std::string> readAtMost(const std::string& path, std::uint64_t limit) {
  auto input = platform::InputFile::open(path);
  if (!input) return fail(input.error());
  std::string bytes;
  std::vector<std::uint8_t> buffer(256 * 1024);
  for (;;) {
    auto n = input->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    if (bytes.size() > limit) {
      return fail(path + ": larger than " + std::to_string(limit >> 20) + " MiB, which the launcher refuses to download");
    }
  }
}

}  // namespace

Result<std::string> readyText(std::int64_t version, const std::string& digest) {
  base::OrderedValue record;
  record["version"] = version;
  record["sha256"] = digest;
  return base::write(record);
}

Result<LauncherSummary> publishLauncher(const LauncherOptions& options) {
  if (options.version < 1) return fail("the version must be at least 1");
  auto bytes = readAtMost(options.executable, selfupdate::launcherLimit);
  if (!bytes) return fail(bytes.error());
  // A launcher that cannot start would be set aside by every player's launcher.
  auto machine = install::peMachine(BufferBytes(*bytes));
  if (!machine || *machine != install::machineAmd64) {
    return fail(options.executable + ": not a Windows x64 program (" +
                (machine ? "another machine type" : machine.error().message) + ")");
  }
  LauncherSummary summary{.digest = base::sha256Text(*bytes), .size = static_cast<std::int64_t>(bytes->size())};
  auto record = readyText(options.version, summary.digest);
  if (!record) return fail(record.error());

  const std::string folder = options.root + "/" + std::string(updatesFolderName);
  if (auto made = platform::createFolders(folder, publishedFolderMode); !made) return fail(made.error());
  // The executable first: the new record never names a build not yet there.
  if (auto written = publishFile(folder, std::string(selfupdate::launcherName), *bytes); !written) {
    return fail(written.error());
  }
  if (auto written = publishFile(folder, std::string(selfupdate::readyRecordName), *record); !written) {
    return fail(written.error());
  }
  return summary;
}

}  // namespace halvek::publish
