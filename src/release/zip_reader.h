// The release archive, read strictly: the central directory (with ZIP64), and
// stored or deflated entries whose CRC-32 and sizes are checked as they stream.
// Every count, size and offset is checked against the file before it is used,
// and nothing is allocated from a size the archive states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/result.h"
#include "platform/files.h"

namespace halvek::release {

// What an entry is by the attributes of the system that wrote it.
enum class EntryType { regular, directory, link, special };

struct ZipEntry {
  std::string name;  // the bytes of the central directory, unchanged
  EntryType type = EntryType::regular;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;  // uncompressed, as declared
  std::uint64_t localHeaderOffset = 0;

  // A name ending in "/" makes a directory whatever the attributes say.
  bool directory() const { return type == EntryType::directory || name.ends_with('/'); }
};

class ZipArchive;

// One entry's data, decompressed. The last read that reports the end (0) has
// checked the length and the CRC-32; a mismatch is an error of that read.
// Reads only from its own position: readers of one archive may run at once.
class EntryReader final : public base::ByteReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader() override;

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

 private:
  friend class ZipArchive;
  struct State;
  explicit EntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  // Opens the archive and checks its whole central directory, and that no two
  // entries share bytes of the file.
  static Result<ZipArchive> open(const std::string& path);

  std::uint64_t entryCount() const { return count_; }

  // Calls visit for each entry in the order of the central directory, until
  // it returns false. Only a read error of the file fails it.
  Result<void> forEachEntry(const std::function<bool(const ZipEntry&)>& visit) const;

  // The entry's data. Its local header must agree with the central directory
  // (CRC-32, sizes, flags, method, name; where a descriptor follows, zeros or
  // the same values) and end, with its data, before the next entry; a
  // compression method other than stored (0) or deflated (8) is an error.
  // The reader must not outlive the archive.
  Result<EntryReader> openEntry(const ZipEntry& entry) const;

 private:
  ZipArchive(platform::PositionalFile file, std::uint64_t count, std::uint64_t directoryOffset,
             std::uint64_t directorySize);
  Result<void> walk(const std::function<bool(const ZipEntry&)>& visit) const;
  // Where the bytes of the entry whose local record is there must have ended:
  // at the next entry's record, else at the central directory.
  std::uint64_t spanEnd(std::uint64_t localHeaderOffset) const;

  platform::PositionalFile file_;
  std::uint64_t count_ = 0;
  std::uint64_t directoryOffset_ = 0;
  std::uint64_t directorySize_ = 0;
  std::vector<std::uint64_t> localOffsets_;  // of every entry's local record, ascending
};

}  // namespace halvek::release
