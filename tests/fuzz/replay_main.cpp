// Runs a fuzz target over its seed corpus without libFuzzer, so that every
// build, the Windows one under wine included, replays what the fuzzer found.
// Arguments: corpus folders or single files. A folder without any input is an
// error: a replay that ran nothing proves nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "fuzz_input.h"

namespace {

std::vector<std::uint8_t> contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path given(argv[i]);
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (std::filesystem::is_directory(given, error)) {
      for (const auto& item : std::filesystem::directory_iterator(given, error)) {
        if (item.is_regular_file()) files.push_back(item.path());
      }
    } else if (std::filesystem::is_regular_file(given, error)) {
      files.push_back(given);
    }
    if (files.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", argv[i]);
      return 1;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const std::vector<std::uint8_t> bytes = contents(file);
      // An empty vector's data() may be null; libFuzzer never passes null.
      static const std::uint8_t none = 0;
      LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
      ++runs;
    }
  }
  std::printf("replayed %zu inputs\n", runs);
  return 0;
}
