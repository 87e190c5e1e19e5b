/*
 * Builds a ZIP archive in memory in one pass over the members. Local headers and data go straight
 * into the output, while the matching central headers collect in a second string that is appended
 * after the last member, followed by the end record. Along the way zipLayout notes where each
 * record starts, as positions in the returned bytes that put16At, put32At and get32At take. put16,
 * put32 and put64 append a field, whereas the functions ending in At work on bytes that exist
 * already.
 */
#include "support/zip_writing.h"

#include <zlib.h>

#include <stdexcept>

#include "support/launcher_process.h"
#include "support/little_endian.h"

namespace halvek::testing {
namespace {

std::string rawDeflate(const std::string& content) {
  z_stream stream{};
  // Negative window bits give a bare deflate stream; a ZIP member must not carry the zlib header
  // and checksum.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound gives room for the worst case, which is what lets a single deflate call with
  // Z_FINISH reach Z_STREAM_END.
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

ZipLayout zipLayout(const std::vector<ZipMember>& members, const std::string& comment) {
  ZipLayout layout;
  std::string& archive = layout.bytes;
  std::string directory;
  std::vector<std::size_t> centralInDirectory;
  // Years since 1980, month and day packed into 16 bits: 0, 1 and 1 give 33. Month and day count
  // from 1, so a plain zero would be no date.
  constexpr std::uint32_t dosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
  for (const ZipMember& member : members) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(member.content.data()), static_cast<uInt>(member.content.size())));
    // The checksum above covers the content before compression, and so does size; compressed
    // counts these bytes.
    const std::string data = member.deflated ? rawDeflate(member.content) : member.content;
    const auto size = static_cast<std::uint32_t>(member.content.size());
    const auto compressed = static_cast<std::uint32_t>(data.size());
    const std::uint32_t flags = member.descriptor ? 0x0008 : 0;
    const std::uint32_t method = member.deflated ? 8 : 0;
    const auto offset = static_cast<std::uint32_t>(archive.size());
    std::string extra;
    // The ZIP64 field: its id, a payload length of 16, then the plain size before the compressed
    // one, 20 bytes in all.
    if (member.zip64Local) {
      put16(extra, 0x0001);
      put16(extra, 16);
      put64(extra, member.descriptor ? 0 : size);
      put64(extra, member.descriptor ? 0 : compressed);
    }

    layout.local.push_back(archive.size());
    put32(archive, 0x04034b50);
    // Version needed (4.5 for ZIP64, otherwise 2.0), flags, method, time, date.
    for (std::uint32_t field : {member.zip64Local ? 45u : 20u, flags, method, 0u, dosDate}) put16(archive, field);
    put32(archive, member.descriptor ? 0 : crc);
    // All ones send the reader to the ZIP64 field, so this marker takes precedence over the
    // descriptor's zero.
    put32(archive, member.zip64Local ? 0xFFFFFFFF : member.descriptor ? 0 : compressed);
    put32(archive, member.zip64Local ? 0xFFFFFFFF : member.descriptor ? 0 : size);
    put16(archive, static_cast<std::uint32_t>(member.name.size()));
    put16(archive, static_cast<std::uint32_t>(extra.size()));
    archive += member.name;
    archive += extra;
    layout.data.push_back(archive.size());
    archive += data;
    if (member.descriptor) {
      put32(archive, 0x08074b50);
      put32(archive, crc);
      put32(archive, compressed);
      put32(archive, size);
    }

    // Relative to the directory for now, since where the directory starts is known after the last
    // member. With 300 bytes of members, a header at 60 ends up at 360.
    centralInDirectory.push_back(directory.size());
    put32(directory, 0x02014b50);
    // The high byte names the host that defines the attributes: host 3 gives 0x0314.
    const std::uint32_t madeBy = (std::uint32_t{member.host} << 8) | 20u;
    for (std::uint32_t field : {madeBy, 20u, flags, method, 0u, dosDate}) put16(directory, field);
    put32(directory, crc);
    put32(directory, compressed);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(member.name.size()));
    // Extra length, comment length, disk number and internal attributes. The central header holds
    // the real sizes even when the local one defers them.
    for (std::uint32_t field : {0u, 0u, 0u, 0u}) put16(directory, field);
    // Unix modes sit in the upper half: 0100644 is 0x81A4 and becomes 0x81A40000.
    put32(directory, member.host == 3 ? member.unixMode << 16 : member.dosAttributes);
    put32(directory, offset);
    directory += member.name;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(archive.size());
  for (std::size_t at : centralInDirectory) layout.central.push_back(directoryOffset + at);
  archive += directory;
  // Taken before the signature is appended, so it points at the record's first byte.
  layout.end = archive.size();
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  // Entries on this disk, then entries in total; equal in an archive of one disk.
  put16(archive, static_cast<std::uint32_t>(members.size()));
  put16(archive, static_cast<std::uint32_t>(members.size()));
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, directoryOffset);
  put16(archive, static_cast<std::uint32_t>(comment.size()));
  archive += comment;
  return layout;
}

std::string storedZip(const std::vector<ZipMember>& members) { return zipLayout(members).bytes; }

void put16At(std::string& bytes, std::size_t at, std::uint16_t value) {
  // at() throws std::out_of_range for a position beyond the archive, where operator[] would write
  // past its end.
  bytes.at(at) = static_cast<char>(value & 0xFF);
  bytes.at(at + 1) = static_cast<char>(value >> 8);
}

void put32At(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16At(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
  put16At(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t get32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Starts at the highest byte: 50 4b 03 04 reads as 0x04034b50.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

std::vector<ZipMember> clientArchiveMembers(const std::string& folder) {
  return {
      {folder + "/Main.exe", readFile(fakeClientPath()), 0100755},
      {folder + "/Data/Local/text.bmd", "text"},
      {folder + "/fonts/Sans.ttf", "font"},
  };
}

}  // namespace halvek::testing
