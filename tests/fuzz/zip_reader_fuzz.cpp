// The archive reader over a file holding the input: the central directory,
// then every entry's stream. A stream that ends without an error has handed
// out exactly the size the directory declares.
#include <vector>

#include "fuzz_input.h"
#include "release/zip_reader.h"
#include "scratch_folder.h"

namespace {

// Deflate expands about a thousandfold: enough to reach every check, short of
// spending the run on one input.
constexpr std::uint64_t readCap = 8 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  namespace release = halvek::release;
  const auto& scratch = halvek::fuzz::ScratchFolder::shared();
  const std::string file = halvek::fuzz::utf8(scratch.put("archive.zip", halvek::fuzz::bytesOf(data, size)));

  auto archive = release::ZipArchive::open(file);
  if (!archive) return 0;
  std::vector<release::ZipEntry> entries;
  auto walked = archive->forEachEntry([&](const release::ZipEntry& entry) {
    require(entry.localHeaderOffset < size, "local header inside the file");
    entries.push_back(entry);
    return entries.size() < 64;
  });
  require(walked.has_value(), "an opened archive's directory walks");
  require(entries.size() <= archive->entryCount(), "no more entries than counted");

  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t budget = readCap;
  for (const auto& entry : entries) {
    auto reader = archive->openEntry(entry);
    if (!reader) continue;
    std::uint64_t total = 0;
    for (;;) {
      auto n = reader->read(buffer);
      if (!n) break;
      if (*n == 0) {
        require(total == entry.size, "a stream that ends has the declared size");
        break;
      }
      require(*n <= buffer.size(), "a read fits its buffer");
      total += *n;
      require(total <= entry.size, "no byte beyond the declared size");
      if (total >= budget) return 0;
    }
    budget -= total;
  }
  return 0;
}
