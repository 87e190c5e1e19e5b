// The strict unpack of the input as a release archive into an empty folder.
// Whatever happens, nothing appears outside that folder, nothing there is a
// link, and what is on disk is no more than the archive declares.
#include <filesystem>
#include <system_error>

#include "fuzz_input.h"
#include "release/unpack.h"
#include "release/zip_reader.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// The sizes that the central directory declares for its files.
std::uint64_t declaredTotal(const std::string& file) {
  auto archive = halvek::release::ZipArchive::open(file);
  if (!archive) return 0;
  std::uint64_t total = 0;
  (void)archive->forEachEntry([&](const halvek::release::ZipEntry& entry) {
    if (!entry.directory()) total += entry.size;
    return true;
  });
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  const auto& scratch = halvek::fuzz::ScratchFolder::shared();
  const fs::path root = scratch.path();
  // The destination sits one level down, so that an escape lands in root where it is seen.
  const fs::path destination = root / "session" / "client";
  std::error_code ignored;
  fs::remove_all(root / "session", ignored);
  fs::create_directories(destination);
  const fs::path file = scratch.put("archive.zip", halvek::fuzz::bytesOf(data, size));

  (void)halvek::release::unpack(halvek::fuzz::utf8(file), halvek::fuzz::utf8(destination), "Main.exe");

  for (const auto& item : fs::directory_iterator(root)) {
    require(item.path() == file || item.path() == root / "session", "nothing beside the destination");
  }
  for (const auto& item : fs::directory_iterator(root / "session")) {
    require(item.path() == destination, "nothing beside the destination's own folder");
  }
  std::uint64_t onDisk = 0;
  for (const auto& item : fs::recursive_directory_iterator(destination)) {
    require(!item.is_symlink(), "no links");
    require(item.is_regular_file() || item.is_directory(), "only files and folders");
    if (item.is_regular_file()) onDisk += item.file_size();
  }
  require(onDisk <= declaredTotal(halvek::fuzz::utf8(file)), "no more on disk than the archive declares");
  return 0;
}
