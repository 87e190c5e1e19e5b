/*
 * Decides whether the game client on disk may be started and builds its command line. localClient
 * leads: the executable must exist, its digest must equal the approval file's text, its header
 * must name x64 and the required data must be there; only then does gameCommand make the command.
 * The first failure ends the check with a text for the user. FileBytes serves the header check
 * with cached reads, while anyMatch and matchesStar look for the data files.
 */
#include "install/client_check.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "install/game_folder.h"
#include "base/paths.h"
#include "install/pe_image.h"
#include "platform/files.h"
#include "base/digest.h"
#include "base/case_fold.h"

namespace halvek::install {
namespace {

constexpr const char* notApprovedText = "Клиент не подтверждён или изменён. Запуск отменён.";
constexpr const char* invalidClientText = "Некорректный файл клиента";
constexpr const char* needsX64Text = "Требуется Windows x64";
constexpr const char* incompatibleText = "Несовместимый клиент. Требуется QarnMain для Windows";

// The game data a synced client must hold, in the order they are checked.
constexpr std::array<const char*, 3> requiredData{"Data/Local/Eng/*.bmd", "Data/World1/*", "fonts/*.ttf"};

// The file through a few cached blocks: the header check reads many small
// fields, in two or three places of the file (the headers, the section
// table, the string table), and a seek and read for each would cost more
// than the check.
class FileBytes final : public ByteSource {
 public:
  // The path is taken as UTF-8: a plain narrow string would go through the system's code page on
  // Windows.
  explicit FileBytes(const std::string& path)
      : in_(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      // tellg gives -1 on failure; the size is then 0, and readAt refuses a read of even one byte.
      auto end = in_.tellg();
      size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
  }
  bool opened() const { return static_cast<bool>(in_); }
  std::uint64_t size() const override { return size_; }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    // Subtracting after the first test avoids offset + size, which could wrap round for a huge
    // offset.
    if (offset > size_ || buffer.size() > size_ - offset) return false;
    // Each pass copies up to the end of one block: 8 bytes at offset 16380 take 4 from the block
    // at 0 and 4 from the block at 16384.
    while (!buffer.empty()) {
      const Block* block = blockHolding(offset);
      if (block == nullptr) return false;
      const std::size_t from = static_cast<std::size_t>(offset - block->start);
      const std::size_t n = std::min(buffer.size(), block->bytes.size() - from);
      std::copy_n(block->bytes.begin() + static_cast<std::ptrdiff_t>(from), n, buffer.begin());
      buffer = buffer.subspan(n);
      offset += n;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t blockSize = 16 * 1024;
  static constexpr std::size_t blockCount = 4;
  struct Block {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;  // empty: not filled
    std::uint64_t used = 0;           // when last read from
  };

  // The block that holds offset, read when no cached one does, in place of
  // the one read from longest ago; null when the file cannot be read there.
  const Block* blockHolding(std::uint64_t offset) const {
    // Raised before use, so a filled block has a used of at least 1 and blocks still at 0 are
    // taken first.
    ++clock_;
    const std::uint64_t start = offset - offset % blockSize;
    Block* oldest = &blocks_[0];
    for (Block& block : blocks_) {
      if (!block.bytes.empty() && block.start == start) {
        block.used = clock_;
        return &block;
      }
      if (block.used < oldest->used) oldest = &block;
    }
    // The file's last block is short: with 20000 bytes, the one at 16384 holds 3616. readAt has
    // checked that offset lies below size_, so the length is at least 1.
    oldest->bytes.resize(static_cast<std::size_t>(std::min(blockSize, size_ - start)));
    // A failed read leaves the stream's error bits set, and later reads would fail too.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(start));
    in_.read(reinterpret_cast<char*>(oldest->bytes.data()), static_cast<std::streamsize>(oldest->bytes.size()));
    if (in_.gcount() != static_cast<std::streamsize>(oldest->bytes.size())) {
      // The old contents are already overwritten, so the block must not be found under its old
      // start: empty makes the search pass over it, and 0 puts it first in line for reuse.
      oldest->bytes.clear();
      oldest->used = 0;
      return nullptr;
    }
    oldest->start = start;
    oldest->used = clock_;
    return oldest;
  }

  // Mutable because readAt is const yet moves the stream and changes the cache; one object must
  // therefore not be read from two threads at once.
  mutable std::ifstream in_;
  std::uint64_t size_ = 0;
  mutable std::array<Block, blockCount> blocks_{};
  mutable std::uint64_t clock_ = 0;
};

// "*" stands for any run of characters; everything else must match exactly.
bool matchesStar(std::string_view pattern, std::string_view name) {
  auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == name;
  std::string_view head = pattern.substr(0, star);
  std::string_view tail = pattern.substr(star + 1);
  if (!name.starts_with(head)) return false;
  name.remove_prefix(head.size());
  // Later stars: match the rest greedily from each possible position.
  for (std::size_t at = 0; at <= name.size(); ++at) {
    if (matchesStar(tail, name.substr(at))) return true;
  }
  return false;
}

bool anyMatch(const std::string& clientFolder, std::string_view pattern) {
  auto slash = pattern.rfind('/');
  std::string folder = clientFolder;
  for (std::size_t at = 0; at < slash;) {
    auto next = pattern.find('/', at);
    folder = base::joinPath(folder, pattern.substr(at, next - at));
    at = next + 1;
  }
  auto names = platform::listFolder(folder);
  if (!names) return false;
  for (const auto& name : *names) {
    if (matchesStar(pattern.substr(slash + 1), name)) return true;
  }
  return false;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

Result<void> checkArch(const std::string& path) {
  FileBytes file(path);
  if (!file.opened()) return fail(invalidClientText);
  auto machine = peMachine(file);
  if (!machine) return fail(invalidClientText);
  if (*machine != machineAmd64) return fail(needsX64Text);
  return {};
}

Result<LaunchCommand> gameCommand(const std::string& executable, const std::string& gameServer) {
  if (!base::equalFold(base::nameOf(executable), base::clientExecutableName)) return fail(incompatibleText);
  const std::string folder = base::folderOf(executable);
  for (const char* required : {"Data", "fonts"}) {
    auto entries = platform::listFolder(base::joinPath(folder, required));
    // Weaker than localClient's requiredData test: one entry of whatever name is enough, and a
    // folder that cannot be listed counts as missing.
    if (!entries || entries->empty()) {
      return fail(std::string("Неполный клиент: отсутствует содержимое ") + required);
    }
  }
  return LaunchCommand{executable, {"connect", "/u" + gameServer, "/p" + std::to_string(base::gameServerPort)}, {}};
}

Result<LaunchCommand> localClient(const std::string& gameRoot, const std::string& gameServer) {
  const std::string client = base::joinPath(gameRoot, base::clientFolderName);
  const std::string executable = base::joinPath(client, base::clientExecutableName);
  auto found = platform::fileInfo(executable);
  if (!found || found->type == platform::FileType::missing) {
    return fail("Нужен комплект QarnMain для Windows с Data и fonts в " + client);
  }

  // Both are read before either is judged.
  auto approved = platform::readEntireFile(base::joinPath(gameRoot, base::approvalFileName));
  auto digest = platform::sum(executable);
  // An unreadable approval file, a failed digest and a mismatch end in the same refusal. Trimming
  // lets the approval file end in a newline.
  if (!approved || !digest || trimmed(*approved) != *digest) return fail(notApprovedText);

  // Comes after the digest test, so a changed file is reported as not approved rather than as the
  // wrong architecture.
  if (auto arch = checkArch(executable); !arch) return fail(arch.error());
  for (const char* pattern : requiredData) {
    if (!anyMatch(client, pattern)) return fail(std::string("Не хватает игровых данных: ") + pattern);
  }
  auto command = gameCommand(executable, gameServer);
  if (!command) return command;
  command->workingFolder = client;
  return command;
}

}  // namespace halvek::install
