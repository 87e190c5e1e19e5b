/*
 * Builds a ZIP archive in memory in one pass over the members: a local header, the name and the
 * bytes go to the archive string, while the matching central directory entry collects in a second
 * string. After the last member the directory is appended, then the end record that gives its size
 * and offset. The two put helpers write numbers low byte first, whatever the host's byte order.
 * The client member list can be passed to the same writer.
 */
#include "support/zip_writing.h"

#include <zlib.h>

#include "support/launcher_process.h"

namespace halvek::testing {
namespace {

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

}  // namespace

std::string storedZip(const std::vector<ZipMember>& members) {
  std::string archive, directory;
  constexpr std::uint32_t dosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
  for (const ZipMember& member : members) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(member.content.data()), static_cast<uInt>(member.content.size())));
    const auto size = static_cast<std::uint32_t>(member.content.size());
    // Taken before the local header is appended, so it points at the header itself; the first
    // member gets 0.
    const auto offset = static_cast<std::uint32_t>(archive.size());
    put32(archive, 0x04034b50);
    for (std::uint32_t field : {20u, 0u, 0u, 0u, dosDate}) put16(archive, field);
    put32(archive, crc);
    // Stored entries are not compressed, so the packed and the plain size are the same number.
    put32(archive, size);
    put32(archive, size);
    put16(archive, static_cast<std::uint32_t>(member.name.size()));
    put16(archive, 0);
    archive += member.name;
    archive += member.content;

    put32(directory, 0x02014b50);
    for (std::uint32_t field : {(3u << 8) | 20u, 20u, 0u, 0u, 0u, dosDate}) put16(directory, field);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(member.name.size()));
    for (std::uint32_t field : {0u, 0u, 0u, 0u}) put16(directory, field);
    // The high half of the external attributes carries the Unix mode: 0100755 is 0x81ED, so the
    // field becomes 0x81ED0000.
    put32(directory, member.unixMode << 16);
    put32(directory, offset);
    directory += member.name;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, static_cast<std::uint32_t>(members.size()));
  put16(archive, static_cast<std::uint32_t>(members.size()));
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, directoryOffset);
  put16(archive, 0);
  return archive;
}

std::vector<ZipMember> clientArchiveMembers(const std::string& folder) {
  return {
      {folder + "/Main.exe", readFile(fakeClientPath()), 0100755},
      {folder + "/Data/Local/text.bmd", "text"},
      {folder + "/fonts/Sans.ttf", "font"},
  };
}

}  // namespace halvek::testing
