// halvek-bench: the launcher's operations one at a time, for timing from outside.
//   halvek-bench sum FILE                    the digest of a file, as the sync computes it
//   halvek-bench download FOLDER PATH SIZE HASH
//                                            one verified object download from HALVEK_SYNC_BASES
//   halvek-bench unpack ARCHIVE FOLDER ENTRY the strict unpack of a release archive into an empty folder
//   halvek-bench manifest FILE               the decode and entry checks of a manifest, as fetched
//   halvek-bench arch FILE                   the check that a client executable is a PE image for x64
//   halvek-bench chunks FILE                 the chunks of a file with their digests, as a delta sync cuts it
//   halvek-bench release-install CHANNEL KEY FOLDER
//                                            the channel's current release installed into a release folder,
//                                            not run (trust anchors from HALVEK_CA_FILE)
// Prints the result and the wall time in seconds; exit status 1 on an error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>

#include "app/process_values.h"
#include "app/settings.h"
#include "base/chunk_map.h"
#include "base/progress_sink.h"
#include "install/client_check.h"
#include "platform/files.h"
#include "release/install.h"
#include "release/unpack.h"
#include "sync/manifest.h"
#include "sync/object_download.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int usage() {
  std::fprintf(stderr,
               "usage: halvek-bench sum FILE | download FOLDER PATH SIZE HASH | unpack ARCHIVE FOLDER ENTRY"
               " | manifest FILE | arch FILE | chunks FILE | release-install CHANNEL KEY FOLDER\n");
  return 2;
}

// A file read the way a mirror's answer is, so that the decode is the fetched one.
class FileBody final : public halvek::platform::HttpBody {
 public:
  explicit FileBody(halvek::platform::InputFile file) : file_(std::move(file)) {}
  halvek::Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return file_.read(buffer); }

 private:
  halvek::platform::InputFile file_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const auto start = Clock::now();
  if (command == "sum" && argc == 3) {
    auto digest = halvek::platform::sum(argv[2]);
    if (!digest) {
      std::fprintf(stderr, "%s\n", digest.error().message.c_str());
      return 1;
    }
    std::printf("%s %.3f\n", digest->c_str(), secondsSince(start));
    return 0;
  }
  if (command == "download" && argc == 6) {
    auto hash = halvek::base::Digest::fromText(argv[5]);
    if (!hash) return usage();
    halvek::sync::ManifestFile file{argv[3], std::strtoll(argv[4], nullptr, 10), *hash, false, false};
    halvek::sync::MirrorClient mirrors(halvek::app::mirrorConfig(halvek::app::settings()));
    halvek::base::NoProgress progress;
    auto done = halvek::sync::download(mirrors, progress, argv[2], file);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().message.c_str());
      return 1;
    }
    std::printf("ok %.3f\n", secondsSince(start));
    return 0;
  }
  if (command == "unpack" && argc == 5) {
    auto done = halvek::release::unpack(argv[2], argv[3], argv[4]);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().message.c_str());
      return 1;
    }
    std::printf("ok %.3f\n", secondsSince(start));
    return 0;
  }
  if (command == "manifest" && argc == 3) {
    auto file = halvek::platform::InputFile::open(argv[2]);
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().message.c_str());
      return 1;
    }
    FileBody body(std::move(*file));
    auto manifest = halvek::sync::decodeManifest(body);
    if (!manifest) {
      std::fprintf(stderr, "%s\n", manifest.error().message.c_str());
      return 1;
    }
    std::printf("%zu entries %.3f\n", manifest->Files.size(), secondsSince(start));
    return 0;
  }
  if (command == "arch" && argc == 3) {
    auto checked = halvek::install::checkArch(argv[2]);
    if (!checked) {
      std::fprintf(stderr, "%s\n", checked.error().message.c_str());
      return 1;
    }
    std::printf("x64 %.3f\n", secondsSince(start));
    return 0;
  }
  if (command == "chunks" && argc == 3) {
    auto file = halvek::platform::InputFile::open(argv[2]);
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().message.c_str());
      return 1;
    }
    auto chunks = halvek::base::chunkRecords(*file);
    if (!chunks) {
      std::fprintf(stderr, "%s\n", chunks.error().message.c_str());
      return 1;
    }
    std::printf("%zu chunks %.3f\n", chunks->size(), secondsSince(start));
    return 0;
  }
  if (command == "release-install" && argc == 5) {
    halvek::release::InstallConfig config = halvek::app::installConfig(halvek::app::settings());
    config.channel.channel = argv[2];
    config.channel.key = argv[3];
    auto release = halvek::release::latest(config.channel);
    if (!release) {
      std::fprintf(stderr, "%s\n", release.error().message.c_str());
      return 1;
    }
    auto installed = halvek::release::install(config, argv[4], *release, /*run=*/false);
    if (!installed) {
      std::fprintf(stderr, "%s\n", installed.error().message.c_str());
      return 1;
    }
    std::printf("version %lld %s %.3f\n", static_cast<long long>(release->Version), release->SHA256.c_str(),
                secondsSince(start));
    return 0;
  }
  return usage();
}
