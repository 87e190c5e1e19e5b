// halvek-bench: the launcher's operations one at a time, for timing from outside.
//   halvek-bench sum FILE                    the digest of a file, as the sync computes it
//   halvek-bench download FOLDER PATH SIZE HASH
//                                            one verified object download from HALVEK_SYNC_BASES
//   halvek-bench unpack ARCHIVE FOLDER ENTRY the strict unpack of a release archive into an empty folder
// Prints the result and the wall time in seconds; exit status 1 on an error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/process_values.h"
#include "app/settings.h"
#include "base/progress_sink.h"
#include "platform/files.h"
#include "release/unpack.h"
#include "sync/object_download.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int usage() {
  std::fprintf(stderr, "usage: halvek-bench sum FILE | download FOLDER PATH SIZE HASH | unpack ARCHIVE FOLDER ENTRY\n");
  return 2;
}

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
    halvek::sync::ManifestFile file{argv[3], std::strtoll(argv[4], nullptr, 10), argv[5], false, false};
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
  return usage();
}
