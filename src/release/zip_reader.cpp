#include "release/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace halvek::release {
namespace {

// Written as little-endian values: 0x06054b50 stands in the file as the bytes 50 4b 05 06.
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t descriptorSignature = 0x08074b50;

constexpr std::size_t endSize = 22;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::size_t zip64EndSize = 56;
constexpr std::size_t centralSize = 46;
constexpr std::size_t localSize = 30;
constexpr std::size_t longestComment = 65535;
constexpr std::size_t shortestDescriptor = 12;  // no signature, 32-bit sizes

constexpr std::uint16_t flagEncrypted = 0x0001;
constexpr std::uint16_t flagDescriptor = 0x0008;
constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  // Widened before the shift: a byte of 0x80 or more shifted by 24 would not fit a signed int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// The reader's texts: one per kind of fault, naming the archive or the entry.
std::unexpected<Error> noDirectory(const std::string& archive) {
  return fail(archive + ": не найден каталог ZIP");
}
std::unexpected<Error> multiVolume(const std::string& archive) {
  return fail(archive + ": многотомный архив ZIP не поддерживается");
}
std::unexpected<Error> damagedDirectory(const std::string& archive) {
  return fail(archive + ": повреждён каталог ZIP");
}
std::unexpected<Error> damagedLocalHeader(const std::string& name) {
  return fail(name + ": повреждён локальный заголовок ZIP");
}
std::unexpected<Error> unsupportedMethod(const std::string& name, unsigned method) {
  return fail(name + ": неподдерживаемый метод сжатия " + std::to_string(method));
}
std::unexpected<Error> encrypted(const std::string& name) {
  return fail(name + ": зашифрованный файл не поддерживается");
}
std::unexpected<Error> damagedData(const std::string& name) {
  return fail(name + ": повреждены сжатые данные");
}
std::unexpected<Error> shorter(const std::string& name) {
  return fail(name + ": данные короче заявленного размера");
}
std::unexpected<Error> longer(const std::string& name) {
  return fail(name + ": данные длиннее заявленного размера");
}
std::unexpected<Error> wrongCrc(const std::string& name) {
  return fail(name + ": не совпала контрольная сумма CRC-32");
}
std::unexpected<Error> wrongDescriptor(const std::string& name) {
  return fail(name + ": неверный дескриптор данных");
}

// Whether [offset, offset + length) lies within [0, end), without overflow.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t end) {
  // Comparing with end - offset avoids the sum: for offset 10, length 2^64 - 5 and end 100 the sum
  // would wrap to 5 and pass, while here the length is held against 90. The first test keeps the
  // subtraction from wrapping.
  return offset <= end && length <= end - offset;
}

// Exactly the bytes asked for, or the given error when the file has fewer.
Result<void> readExactly(const platform::PositionalFile& file, std::uint64_t offset,
                         std::span<std::uint8_t> buffer, const std::unexpected<Error>& whenShort) {
  auto n = file.readAt(offset, buffer);
  if (!n) return fail(n.error());
  if (*n != buffer.size()) return whenShort;
  return {};
}

// The central directory, taken in pieces through a window of the file, so
// that no piece costs more memory than the largest header can hold.
class DirectoryCursor {
 public:
  DirectoryCursor(const platform::PositionalFile& file, std::uint64_t begin, std::uint64_t end)
      : file_(file), position_(begin), end_(end) {}

  std::uint64_t position() const { return position_; }

  // The next n bytes, valid until the next call; nothing past the end.
  Result<std::optional<std::span<const std::uint8_t>>> take(std::size_t n) {
    // An empty optional means the directory is too short, which walk reports as damage; an error
    // means the read itself failed.
    if (!within(position_, n, end_)) return std::optional<std::span<const std::uint8_t>>{};
    // A piece that lies partly in the window is read again from its start, so that it is
    // contiguous: with 20 bytes left and 46 asked for, the new window begins at those 20.
    if (position_ < windowStart_ || position_ + n > windowStart_ + window_.size()) {
      std::size_t length = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::size_t>(n, windowSize), end_ - position_));
      window_.resize(length);
      auto got = file_.readAt(position_, window_);
      if (!got) return fail(got.error());
      // A short read is tolerated as long as it covers the piece; the window then shrinks to what
      // arrived, so bytes that were not read are not handed out.
      if (*got < n) return std::optional<std::span<const std::uint8_t>>{};
      window_.resize(*got);
      windowStart_ = position_;
    }
    std::span<const std::uint8_t> piece(window_.data() + (position_ - windowStart_), n);
    // Moves just for a piece that is handed out, so walk can compare the final position with the
    // directory's end.
    position_ += n;
    return std::optional{piece};
  }

 private:
  static constexpr std::size_t windowSize = 256 * 1024;
  const platform::PositionalFile& file_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::vector<std::uint8_t> window_;
  std::uint64_t windowStart_ = 0;
};

EntryType typeOf(std::uint16_t versionMadeBy, std::uint32_t external) {
  switch (versionMadeBy >> 8) {
    case 3:    // Unix
    case 19: {  // OS X
      switch ((external >> 16) & 0xF000) {
        case 0x4000: return EntryType::directory;
        case 0xA000: return EntryType::link;
        case 0x1000:
        case 0x2000:
        case 0x6000:
        case 0xC000: return EntryType::special;
        default: return EntryType::regular;
      }
    }
    case 0:    // MS-DOS and FAT
    case 10:   // NTFS
    case 11:   // MVS
    case 14:   // VFAT
      return (external & 0x10) != 0 ? EntryType::directory : EntryType::regular;
    default: return EntryType::regular;
  }
}

// The ZIP64 extended information of a central header: each field that the
// header holds at its maximum is found there, in this order.
bool applyZip64(std::span<const std::uint8_t> extra, ZipEntry& entry, std::uint16_t& disk) {
  const bool needSize = entry.size == 0xFFFFFFFF;
  const bool needCompressed = entry.compressedSize == 0xFFFFFFFF;
  const bool needOffset = entry.localHeaderOffset == 0xFFFFFFFF;
  const bool needDisk = disk == 0xFFFF;
  bool seen = false;
  while (!extra.empty()) {
    if (extra.size() < 4) return false;
    const std::uint16_t id = le16(extra.data());
    const std::uint16_t length = le16(extra.data() + 2);
    if (length > extra.size() - 4) return false;
    std::span<const std::uint8_t> field = extra.subspan(4, length);
    extra = extra.subspan(4 + length);
    if (id != 0x0001) continue;
    // A second ZIP64 block is refused, so there cannot be two readings of the sizes. Without a
    // block the values stay as they are: a disk of 0xFFFF then ends as a multi-volume archive in
    // walk.
    if (seen) return false;
    seen = true;
    std::size_t at = 0;
    auto next64 = [&](std::uint64_t& value) {
      if (field.size() - at < 8) return false;
      value = le64(field.data() + at);
      at += 8;
      return true;
    };
    // A field the header gives in full takes no place here, so positions shift: with size and
    // offset at their maximum and the compressed size given, size is read at 0 and offset at 8.
    if (needSize && !next64(entry.size)) return false;
    if (needCompressed && !next64(entry.compressedSize)) return false;
    if (needOffset && !next64(entry.localHeaderOffset)) return false;
    if (needDisk) {
      if (field.size() - at < 4) return false;
      if (le32(field.data() + at) != 0) disk = 1;  // any other disk is refused
      else disk = 0;
    }
  }
  return true;
}

// The ZIP64 field of a local header's extra: whether there is one, and
// whether there is more than one, which no reader could take either way.
struct LocalZip64 {
  bool found = false;
  bool repeated = false;
  std::span<const std::uint8_t> field;
};

LocalZip64 localZip64(std::span<const std::uint8_t> extra) {
  LocalZip64 zip64;
  while (extra.size() >= 4 && le16(extra.data() + 2) <= extra.size() - 4) {
    const std::uint16_t length = le16(extra.data() + 2);
    if (le16(extra.data()) == 0x0001) {
      zip64.repeated = zip64.found;
      zip64.found = true;
      zip64.field = extra.subspan(4, length);
      if (zip64.repeated) break;
    }
    extra = extra.subspan(4 + length);
  }
  return zip64;
}

// The CRC-32 and sizes of a local header against the central directory's.
// Sizes at their maximum are in the ZIP64 field, which in a local header
// holds both. Where a descriptor follows, the values come after the data and
// these fields mean nothing: writers leave zeros, the same values, or
// (streaming ZIP64) the maximum with zeros or the values in the ZIP64 field.
// Whatever is there must be zero or agree; the descriptor itself is checked
// against the central directory at the end of the data.
bool localValuesAgree(std::span<const std::uint8_t, localSize> header, std::span<const std::uint8_t> extra,
                      const ZipEntry& entry) {
  const std::uint32_t crc = le32(header.data() + 14);
  std::uint64_t compressed = le32(header.data() + 18);
  std::uint64_t size = le32(header.data() + 22);
  if (compressed == 0xFFFFFFFF || size == 0xFFFFFFFF) {
    const LocalZip64 zip64 = localZip64(extra);
    if (!zip64.found || zip64.repeated || zip64.field.size() < 16) return false;
    size = le64(zip64.field.data());
    compressed = le64(zip64.field.data() + 8);
  }
  if ((entry.flags & flagDescriptor) != 0) {
    auto zeroOrSame = [](std::uint64_t local, std::uint64_t central) { return local == 0 || local == central; };
    return zeroOrSame(crc, entry.crc32) && zeroOrSame(compressed, entry.compressedSize) &&
           zeroOrSame(size, entry.size);
  }
  return crc == entry.crc32 && compressed == entry.compressedSize && size == entry.size;
}

}  // namespace

// ---------------------------------------------------------------------------

ZipArchive::ZipArchive(platform::PositionalFile file, std::uint64_t count, std::uint64_t directoryOffset,
                       std::uint64_t directorySize)
    : file_(std::move(file)), count_(count), directoryOffset_(directoryOffset), directorySize_(directorySize) {}

Result<ZipArchive> ZipArchive::open(const std::string& path) {
  auto opened = platform::PositionalFile::open(path);
  if (!opened) return fail(opened.error());
  platform::PositionalFile file = std::move(*opened);
  const std::uint64_t fileSize = file.size();
  if (fileSize < endSize) return noDirectory(path);

  // The end record: the last signature whose comment reaches exactly to the
  // end of the file.
  const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, endSize + longestComment));
  std::vector<std::uint8_t> tail(tailSize);
  const std::uint64_t tailStart = fileSize - tailSize;
  if (auto read = readExactly(file, tailStart, tail, damagedDirectory(path)); !read) return fail(read.error());
  std::optional<std::size_t> end;
  for (std::size_t at = tailSize - endSize + 1; at-- > 0;) {
    if (le32(&tail[at]) == endSignature && le16(&tail[at + 20]) == tailSize - at - endSize) {
      end = at;
      break;
    }
  }
  if (!end) return noDirectory(path);
  // Readers that take the first such record, or the last signature whatever
  // its comment says, would find another directory: the record must be the
  // only one that reaches the end, and its comment must hold no signature.
  for (std::size_t at = *end + endSize; at + 4 <= tailSize; ++at) {
    if (le32(&tail[at]) == endSignature) return damagedDirectory(path);
  }
  for (std::size_t at = *end; at-- > 0;) {
    if (le32(&tail[at]) == endSignature && le16(&tail[at + 20]) == tailSize - at - endSize) {
      return damagedDirectory(path);
    }
  }
  const std::uint8_t* record = &tail[*end];
  const std::uint64_t endOffset = tailStart + *end;
  const std::uint16_t disk = le16(record + 4);
  const std::uint16_t directoryDisk = le16(record + 6);
  const std::uint16_t diskCount = le16(record + 8);
  const std::uint16_t classicCount = le16(record + 10);
  std::uint64_t count = classicCount;
  std::uint64_t directorySize = le32(record + 12);
  std::uint64_t directoryOffset = le32(record + 16);
  std::uint64_t directoryEnd = endOffset;  // where the directory must have ended
  bool zip64Found = false;

  // A ZIP64 locator just before the end record leads to the ZIP64 end record,
  // whose values replace those above.
  if (endOffset >= zip64LocatorSize) {
    std::array<std::uint8_t, zip64LocatorSize> locator{};
    const std::uint64_t locatorOffset = endOffset - zip64LocatorSize;
    if (auto read = readExactly(file, locatorOffset, locator, damagedDirectory(path)); !read) {
      return fail(read.error());
    }
    if (le32(locator.data()) == zip64LocatorSignature) {
      if (le32(locator.data() + 4) != 0 || le32(locator.data() + 16) != 1) return multiVolume(path);
      const std::uint64_t zip64Offset = le64(locator.data() + 8);
      if (!within(zip64Offset, zip64EndSize, locatorOffset)) return damagedDirectory(path);
      std::array<std::uint8_t, zip64EndSize> zip64{};
      if (auto read = readExactly(file, zip64Offset, zip64, damagedDirectory(path)); !read) {
        return fail(read.error());
      }
      if (le32(zip64.data()) != zip64EndSignature) return damagedDirectory(path);
      // The record's own size counts from after its first 12 bytes.
      const std::uint64_t recordSize = le64(zip64.data() + 4);
      if (recordSize < zip64EndSize - 12 || recordSize > locatorOffset ||
          !within(zip64Offset, recordSize + 12, locatorOffset)) {
        return damagedDirectory(path);
      }
      if (le32(zip64.data() + 16) != 0 || le32(zip64.data() + 20) != 0 ||
          le64(zip64.data() + 24) != le64(zip64.data() + 32)) {
        return multiVolume(path);
      }
      count = le64(zip64.data() + 32);
      directorySize = le64(zip64.data() + 40);
      directoryOffset = le64(zip64.data() + 48);
      directoryEnd = zip64Offset;
      zip64Found = true;
    }
  }
  // Beside a ZIP64 end record of one disk, a field of the classic record may
  // hold its maximum, 0xFFFF, meaning "see the ZIP64 record"; any other value
  // must still be that of one disk.
  auto oneDisk = [&](std::uint16_t value, std::uint16_t expected) {
    return value == expected || (zip64Found && value == 0xFFFF);
  };
  if (!oneDisk(disk, 0) || !oneDisk(directoryDisk, 0) ||
      (diskCount != classicCount && !(zip64Found && (diskCount == 0xFFFF || classicCount == 0xFFFF)))) {
    return multiVolume(path);
  }
  if (!within(directoryOffset, directorySize, directoryEnd)) return damagedDirectory(path);
  // Each header takes at least its fixed part: a count beyond that is a lie.
  if (count > directorySize / centralSize) return damagedDirectory(path);

  ZipArchive archive(std::move(file), count, directoryOffset, directorySize);
  // Each entry's local record, name, data and descriptor take their own
  // bytes: an entry inside another's data, or two names for one record, would
  // write one stored byte many times over.
  struct Span {
    std::uint64_t begin;
    std::uint64_t end;  // at least: the local extra field is not known yet
  };
  std::vector<Span> spans;
  auto checked = archive.walk([&](const ZipEntry& entry) {
    const std::uint64_t descriptor = (entry.flags & flagDescriptor) != 0 ? shortestDescriptor : 0;
    spans.push_back({entry.localHeaderOffset,
                     entry.localHeaderOffset + localSize + entry.name.size() + entry.compressedSize + descriptor});
    return true;
  });
  if (!checked) return fail(checked.error());
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::uint64_t next = i + 1 < spans.size() ? spans[i + 1].begin : directoryOffset;
    if (spans[i].end > next) return damagedDirectory(path);
  }
  archive.localOffsets_.reserve(spans.size());
  for (const Span& span : spans) archive.localOffsets_.push_back(span.begin);
  return archive;
}

std::uint64_t ZipArchive::spanEnd(std::uint64_t localHeaderOffset) const {
  auto next = std::upper_bound(localOffsets_.begin(), localOffsets_.end(), localHeaderOffset);
  return next == localOffsets_.end() ? directoryOffset_ : *next;
}

Result<void> ZipArchive::forEachEntry(const std::function<bool(const ZipEntry&)>& visit) const {
  return walk(visit);
}

// Entries are visited as they are parsed, after their own checks. A visitor that returns false
// ends the walk as a success, without the check of the directory's total length. The entry passed
// is a local of the loop and must be copied to be kept.
Result<void> ZipArchive::walk(const std::function<bool(const ZipEntry&)>& visit) const {
  const std::string& path = file_.path();
  DirectoryCursor cursor(file_, directoryOffset_, directoryOffset_ + directorySize_);
  for (std::uint64_t i = 0; i < count_; ++i) {
    auto fixed = cursor.take(centralSize);
    if (!fixed) return fail(fixed.error());
    if (!*fixed) return damagedDirectory(path);
    const std::uint8_t* h = (*fixed)->data();
    if (le32(h) != centralSignature) return damagedDirectory(path);
    ZipEntry entry;
    const std::uint16_t versionMadeBy = le16(h + 4);
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    entry.crc32 = le32(h + 16);
    entry.compressedSize = le32(h + 20);
    entry.size = le32(h + 24);
    const std::uint16_t nameLength = le16(h + 28);
    const std::uint16_t extraLength = le16(h + 30);
    const std::uint16_t commentLength = le16(h + 32);
    std::uint16_t disk = le16(h + 34);
    const std::uint32_t external = le32(h + 38);
    entry.localHeaderOffset = le32(h + 42);
    entry.type = typeOf(versionMadeBy, external);

    // h points into the cursor's window, which this call may refill; the fixed fields have been
    // copied out by now.
    auto name = cursor.take(nameLength);
    if (!name) return fail(name.error());
    if (!*name) return damagedDirectory(path);
    entry.name.assign(reinterpret_cast<const char*>((*name)->data()), (*name)->size());
    auto extra = cursor.take(extraLength);
    if (!extra) return fail(extra.error());
    // Must come before the disk and offset tests below, which need the real values in place of the
    // maxima.
    if (!*extra || !applyZip64(**extra, entry, disk)) return damagedDirectory(path);
    auto comment = cursor.take(commentLength);
    if (!comment) return fail(comment.error());
    if (!*comment) return damagedDirectory(path);

    if (disk != 0) return multiVolume(path);
    // The local header and the data come before the directory.
    if (!within(entry.localHeaderOffset, localSize, directoryOffset_) ||
        entry.compressedSize > directoryOffset_ - entry.localHeaderOffset - localSize) {
      return damagedDirectory(path);
    }
    if (!visit(entry)) return {};
  }
  // The directory holds exactly its entries.
  if (cursor.position() != directoryOffset_ + directorySize_) return damagedDirectory(path);
  return {};
}

// ---------------------------------------------------------------------------

struct EntryReader::State {
  const platform::PositionalFile* file = nullptr;
  ZipEntry entry;
  std::uint64_t position = 0;           // of the next compressed byte in the file
  std::uint64_t compressedLeft = 0;     // compressed bytes not yet read from the file
  std::uint64_t produced = 0;           // uncompressed bytes handed out
  std::uint64_t spanEnd = 0;            // where the data and its descriptor must have ended
  std::uint32_t crc = 0;
  // Set once inflateInit2 has succeeded, so the destructor does not end a stream that was not
  // begun.
  bool inflating = false;
  // Kept apart from done: the last inflate call can return bytes and reach the stream's end at
  // once, and the closing checks then wait for the next read.
  bool streamEnded = false;
  bool done = false;
  std::optional<Error> failed;          // a reader that failed keeps failing
  z_stream stream{};
  std::vector<std::uint8_t> input;

  ~State() {
    if (inflating) inflateEnd(&stream);
  }

  Result<std::size_t> failWith(std::unexpected<Error> error) {
    failed = error.error();
    return error;
  }

  // The data is all there: its length, its checksum and its descriptor.
  Result<std::size_t> finish() {
    if (produced != entry.size) return failWith(shorter(entry.name));
    if (crc != entry.crc32) return failWith(wrongCrc(entry.name));
    if ((entry.flags & flagDescriptor) != 0) {
      if (auto checked = checkDescriptor(); !checked) return failWith(fail(checked.error()));
    }
    done = true;
    return 0;
  }

  // The descriptor after the data, with or without its signature, with 32- or
  // 64-bit sizes: one of the forms must agree with the central directory.
  Result<void> checkDescriptor() {
    std::array<std::uint8_t, 24> bytes{};
    const std::uint64_t room = spanEnd - position;
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
    auto n = file->readAt(position, std::span(bytes).first(length));
    if (!n) return fail(n.error());
    auto agrees = [&](std::size_t at, bool wide) {
      const std::size_t need = at + (wide ? 20 : 12);
      if (need > *n) return false;
      const std::uint8_t* p = bytes.data() + at;
      if (le32(p) != entry.crc32) return false;
      if (wide) return le64(p + 4) == entry.compressedSize && le64(p + 12) == entry.size;
      return le32(p + 4) == entry.compressedSize && le32(p + 8) == entry.size;
    };
    const bool signed_ = *n >= 4 && le32(bytes.data()) == descriptorSignature;
    if ((signed_ && (agrees(4, false) || agrees(4, true))) || agrees(0, false) || agrees(0, true)) return {};
    return wrongDescriptor(entry.name);
  }

  Result<std::size_t> readStored(std::span<std::uint8_t> buffer) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), compressedLeft));
    if (want == 0) return finish();
    auto n = file->readAt(position, buffer.first(want));
    if (!n) return failWith(fail(n.error()));
    if (*n != want) return failWith(shorter(entry.name));
    position += want;
    compressedLeft -= want;
    produced += want;
    return want;
  }

  Result<std::size_t> readDeflated(std::span<std::uint8_t> buffer) {
    // Room for one byte beyond the declared size, so that a longer stream is
    // caught before any of its excess is handed out.
    const std::uint64_t room = entry.size - produced;
    // With a declared size of 10 and 8 bytes out, room is 2 and up to 3 bytes may be made; a third
    // one is an error. At a room of 0 the single byte still lets inflate reach the stream's end.
    // The uInt bound is there because zlib counts in that type.
    const std::size_t capacity = static_cast<std::size_t>(
        std::min<std::uint64_t>({buffer.size(), room == std::numeric_limits<std::uint64_t>::max() ? room : room + 1,
                                 std::numeric_limits<uInt>::max()}));
    for (;;) {
      if (streamEnded) {
        if (stream.avail_in != 0 || compressedLeft != 0) return failWith(longer(entry.name));
        return finish();
      }
      if (stream.avail_in == 0 && compressedLeft != 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), compressedLeft));
        auto n = file->readAt(position, std::span(input).first(want));
        if (!n) return failWith(fail(n.error()));
        if (*n != want) return failWith(shorter(entry.name));
        position += want;
        compressedLeft -= want;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(want);
      }
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(capacity);
      const int status = inflate(&stream, Z_NO_FLUSH);
      const std::size_t made = capacity - stream.avail_out;
      // Z_BUF_ERROR is no damage by itself: it says no progress was possible, and the tests below
      // find out why. Other codes, a wanted preset dictionary among them, end the entry.
      if (status == Z_STREAM_END) {
        streamEnded = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return failWith(damagedData(entry.name));
      }
      // Checked before produced grows, so the subtraction behind room cannot wrap in the next
      // call.
      if (made > room) return failWith(longer(entry.name));
      if (made > 0) {
        produced += made;
        return made;
      }
      if (streamEnded) continue;
      // No output: more input is needed, and there must be some.
      if (stream.avail_in == 0 && compressedLeft == 0) return failWith(shorter(entry.name));
      if (stream.avail_in != 0 && status == Z_BUF_ERROR) return failWith(damagedData(entry.name));
    }
  }
};

// State is complete from here on, which the unique_ptr needs to destroy it. A reader that was
// moved from has no state and must not be read.
EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

Result<std::size_t> EntryReader::read(std::span<std::uint8_t> buffer) {
  State& s = *state_;
  if (s.failed) return fail(*s.failed);
  if (s.done || buffer.empty()) return 0;
  auto n = s.entry.method == methodStored ? s.readStored(buffer) : s.readDeflated(buffer);
  if (n && *n > 0) {
    s.crc = static_cast<std::uint32_t>(crc32(s.crc, buffer.data(), static_cast<uInt>(*n)));
  }
  return n;
}

Result<EntryReader> ZipArchive::openEntry(const ZipEntry& entry) const {
  if ((entry.flags & flagEncrypted) != 0) return encrypted(entry.name);
  if (entry.method != methodStored && entry.method != methodDeflated) {
    return unsupportedMethod(entry.name, entry.method);
  }
  const std::uint64_t limit = spanEnd(entry.localHeaderOffset);
  std::array<std::uint8_t, localSize> header{};
  if (!within(entry.localHeaderOffset, localSize, limit)) return damagedLocalHeader(entry.name);
  if (auto read = readExactly(file_, entry.localHeaderOffset, header, damagedLocalHeader(entry.name)); !read) {
    return fail(read.error());
  }
  const std::uint16_t nameLength = le16(header.data() + 26);
  const std::uint16_t extraLength = le16(header.data() + 28);
  const std::uint64_t nameOffset = entry.localHeaderOffset + localSize;
  const std::uint64_t dataOffset = nameOffset + nameLength + extraLength;
  if (le32(header.data()) != localSignature || le16(header.data() + 6) != entry.flags ||
      le16(header.data() + 8) != entry.method || nameLength != entry.name.size() ||
      !within(nameOffset, nameLength + extraLength, limit) || !within(dataOffset, entry.compressedSize, limit)) {
    return damagedLocalHeader(entry.name);
  }
  std::vector<std::uint8_t> nameAndExtra(std::size_t{nameLength} + extraLength);
  if (auto read = readExactly(file_, nameOffset, nameAndExtra, damagedLocalHeader(entry.name)); !read) {
    return fail(read.error());
  }
  const auto name = std::span(nameAndExtra).first(nameLength);
  if (!std::equal(name.begin(), name.end(), entry.name.begin(), entry.name.end(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return damagedLocalHeader(entry.name);
  }
  if (!localValuesAgree(header, std::span(nameAndExtra).subspan(nameLength), entry)) {
    return damagedLocalHeader(entry.name);
  }
  // Stored data is its own length: any difference is data beyond or short of it.
  if (entry.method == methodStored && entry.compressedSize != entry.size) {
    return entry.compressedSize > entry.size ? longer(entry.name) : shorter(entry.name);
  }

  auto state = std::make_unique<EntryReader::State>();
  state->file = &file_;
  state->entry = entry;
  state->position = dataOffset;
  state->compressedLeft = entry.compressedSize;
  state->spanEnd = limit;
  if (entry.method == methodDeflated) {
    state->input.resize(64 * 1024);
    if (inflateInit2(&state->stream, -MAX_WBITS) != Z_OK) return damagedData(entry.name);
    state->inflating = true;
  }
  return EntryReader(std::move(state));
}

}  // namespace halvek::release
