// The strict unpack of the input as a release archive into an empty folder,
// twice: one file after another, and on several threads from the second file
// on. Whatever happens, nothing appears outside the folders, nothing there is
// a link, and what is on disk is no more than the archive declares; both give
// the same verdict and the same tree; and after a success each file holds
// exactly what the reader streams for its entry.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_input.h"
#include "release/unpack.h"
#include "release/zip_reader.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
namespace release = halvek::release;
using halvek::fuzz::require;

// Each entry's data as the reader streams it, and the sizes declared for the files.
struct Streamed {
  std::uint64_t declared = 0;
  std::map<std::string, std::optional<std::string>> files;  // nothing: the reader failed
};

Streamed streamed(const std::string& file) {
  Streamed out;
  auto archive = release::ZipArchive::open(file);
  if (!archive) return out;
  (void)archive->forEachEntry([&](const release::ZipEntry& entry) {
    if (entry.directory()) return true;
    out.declared += entry.size;
    std::optional<std::string> content;
    if (auto reader = archive->openEntry(entry)) {
      content.emplace();
      std::vector<std::uint8_t> buffer(64 * 1024);
      for (;;) {
        auto n = reader->read(buffer);
        if (!n) {
          content.reset();
          break;
        }
        if (*n == 0) break;
        content->append(reinterpret_cast<const char*>(buffer.data()), *n);
      }
    }
    out.files.emplace(entry.name, std::move(content));
    return true;
  });
  return out;
}

// The tree below a folder: files with their content, folders with a "/".
std::map<std::string, std::string> treeOf(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    require(!item.is_symlink(), "no links");
    require(item.is_regular_file() || item.is_directory(), "only files and folders");
    const std::u8string relative = fs::relative(item.path(), folder).generic_u8string();
    const std::string name(relative.begin(), relative.end());
    if (item.is_directory()) {
      tree[name + "/"] = "";
    } else {
      std::ifstream in(item.path(), std::ios::binary);
      tree[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

struct Run {
  bool ok = false;
  std::string error;
  std::map<std::string, std::string> tree;
};

Run unpackInto(const fs::path& root, const std::string& name, const fs::path& archive,
               const release::UnpackOptions& options) {
  // The destination sits one level down, so that an escape lands in root where it is seen.
  const fs::path session = root / name;
  const fs::path destination = session / "client";
  std::error_code ignored;
  fs::remove_all(session, ignored);
  fs::create_directories(destination);
  auto unpacked = release::unpack(halvek::fuzz::utf8(archive), halvek::fuzz::utf8(destination), "Main.exe", options);
  for (const auto& item : fs::directory_iterator(session)) {
    require(item.path() == destination, "nothing beside the destination's own folder");
  }
  Run run{unpacked.has_value(), unpacked ? std::string() : unpacked.error().message, treeOf(destination)};
  fs::remove_all(session, ignored);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& scratch = halvek::fuzz::ScratchFolder::shared();
  const fs::path root = scratch.path();
  const fs::path file = scratch.put("archive.zip", halvek::fuzz::bytesOf(data, size));

  const Run inOrder = unpackInto(root, "in-order", file, {.workers = 1});
  const Run threaded = unpackInto(root, "threaded", file, {.workers = 4, .threadsFromFiles = 2, .threadsFromBytes = 0});
  for (const auto& item : fs::directory_iterator(root)) {
    require(item.path() == file, "nothing beside the destinations");
  }
  require(inOrder.ok == threaded.ok && inOrder.error == threaded.error, "the same verdict on threads as in order");
  require(inOrder.tree == threaded.tree, "the same tree on threads as in order");

  const Streamed reader = streamed(halvek::fuzz::utf8(file));
  std::uint64_t onDisk = 0;
  for (const auto& [name, content] : inOrder.tree) {
    if (!name.ends_with('/')) onDisk += content.size();
  }
  require(onDisk <= reader.declared, "no more on disk than the archive declares");
  if (!inOrder.ok) return 0;
  for (const auto& [name, content] : reader.files) {
    require(content.has_value(), "after a success every entry streams");
    auto found = inOrder.tree.find(name);
    require(found != inOrder.tree.end() && found->second == *content, "each file holds what its entry streams");
  }
  return 0;
}
