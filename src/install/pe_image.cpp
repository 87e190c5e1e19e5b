#include "install/pe_image.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "base/little_endian.h"

namespace halvek::install {
namespace {

constexpr std::uint64_t coffHeaderSize = 20;
constexpr std::uint64_t symbolSize = 18;
constexpr std::uint64_t sectionHeaderSize = 40;
constexpr std::uint64_t relocationSize = 10;
// Both sizes end with the four-byte count of data directories, which is why peMachine reads that
// count at fixed - 4: byte 92 or byte 108.
constexpr std::uint64_t optional32FixedSize = 96;
constexpr std::uint64_t optional64FixedSize = 112;

// The machine types that the PE format defines.
constexpr std::array<std::uint16_t, 29> knownMachines{
    0x0,    0x184,  0x1d3,  0x8664, 0x1c0,  0xaa64, 0x1c4,  0xebc,  0x14c,  0x200,
    0x6232, 0x6264, 0x9041, 0x266,  0x366,  0x466,  0x1f0,  0x1f1,  0x166,  0x5032,
    0x5064, 0x5128, 0x1a2,  0x1a3,  0x1a6,  0x1a8,  0x1c2,  0x169,  0xa641,
};

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return base::readLittleEndian<std::uint16_t>(b.data() + at);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return base::readLittleEndian<std::uint32_t>(b.data() + at);
}

// A region of the file exists when it lies wholly inside it.
bool inside(const ByteSource& file, std::uint64_t offset, std::uint64_t length) {
  // The subtraction runs only after the first test, so it cannot wrap. In a 100-byte file, offset
  // 96 with length 4 passes and 97 fails; length 0 passes even at offset 100.
  return offset <= file.size() && length <= file.size() - offset;
}

template <std::size_t N>
bool read(const ByteSource& file, std::uint64_t offset, std::array<std::uint8_t, N>& out) {
  return inside(file, offset, N) && file.readAt(offset, out);
}

// Both fields stay zero when the file has no strings; sectionName then refuses every "/" name,
// because no offset is below length 0.
struct StringTable {
  std::uint64_t offset = 0;  // of the first string byte after the length field
  std::uint64_t length = 0;  // bytes of strings
};

Result<StringTable> stringTable(const ByteSource& file, std::uint32_t symbols, std::uint32_t count) {
  if (symbols == 0) return StringTable{};
  // The strings follow the symbols directly: symbols at 1024 with count 10 put the length field at
  // 1024 + 18 * 10 = 1204. symbolSize is 64-bit, so the product cannot wrap.
  const std::uint64_t at = symbols + symbolSize * count;
  std::array<std::uint8_t, 4> length{};
  if (!read(file, at, length)) return fail("string table length outside the file");
  const std::uint32_t total = u32(length, 0);
  if (total <= 4) return StringTable{};  // the length counts itself
  if (!inside(file, at + 4, total - 4)) return fail("string table outside the file");
  return StringTable{at + 4, total - 4};
}

// The longest section name read from the string table: linkers write short
// ones, and the check needs only that a name is there, not all of it.
constexpr std::size_t longestSectionName = 255;

// "/123" names a section by its offset into the string table. The name must
// end inside the table, or run on there for longestSectionName bytes at
// least; an offset that several sections share is read once.
Result<void> sectionName(const ByteSource& file, std::span<const std::uint8_t> header, const StringTable& strings,
                         std::unordered_set<std::uint32_t>& checked) {
  if (header[0] != '/') return {};
  std::size_t end = 1;
  while (end < 8 && header[end] != 0) ++end;
  std::uint32_t offset = 0;
  auto digits = reinterpret_cast<const char*>(header.data());
  auto parsed = std::from_chars(digits + 1, digits + end, offset);
  if (parsed.ec != std::errc() || parsed.ptr != digits + end || end == 1) {
    return fail("section name is not a string table reference");
  }
  if (offset >= strings.length) return fail("section name outside the string table");
  if (!checked.insert(offset).second) return {};
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(longestSectionName, strings.length - offset));
  std::array<std::uint8_t, longestSectionName> name{};
  const auto bytes = std::span(name).first(length);
  if (!inside(file, strings.offset + offset, length) || !file.readAt(strings.offset + offset, bytes)) {
    return fail("section name unreadable");
  }
  if (length == longestSectionName || std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) return {};
  return fail("section name does not end");
}

}  // namespace

Result<std::uint16_t> peMachine(const ByteSource& file) {
  // Without "MZ" the file is read as a bare COFF header from its first byte.
  std::uint64_t coff = 0;
  std::array<std::uint8_t, 2> magic{};
  if (read(file, 0, magic) && magic[0] == 'M' && magic[1] == 'Z') {
    std::array<std::uint8_t, 4> field{};
    if (!read(file, 0x3C, field)) return fail("DOS header cut short");
    const std::uint32_t signatureAt = u32(field, 0);
    std::array<std::uint8_t, 4> signature{};
    if (!read(file, signatureAt, signature)) return fail("PE signature outside the file");
    if (signature != std::array<std::uint8_t, 4>{'P', 'E', 0, 0}) return fail("no PE signature");
    coff = std::uint64_t{signatureAt} + 4;
  }

  std::array<std::uint8_t, coffHeaderSize> header{};
  if (!read(file, coff, header)) return fail("file header cut short");
  const std::uint16_t machine = u16(header, 0);
  const std::uint16_t sections = u16(header, 2);
  const std::uint32_t symbols = u32(header, 8);
  const std::uint32_t symbolCount = u32(header, 12);
  const std::uint16_t optionalSize = u16(header, 16);
  if (std::find(knownMachines.begin(), knownMachines.end(), machine) == knownMachines.end()) {
    return fail("unknown machine type");
  }

  auto strings = stringTable(file, symbols, symbolCount);
  if (!strings) return fail(strings.error());
  if (symbols != 0 && symbolCount != 0 && !inside(file, symbols, symbolSize * symbolCount)) {
    return fail("symbol table outside the file");
  }

  const std::uint64_t optional = coff + coffHeaderSize;
  if (!inside(file, optional, optionalSize)) return fail("optional header outside the file");
  if (optionalSize > 0) {
    std::array<std::uint8_t, 2> kind{};
    if (optionalSize < 2 || !read(file, optional, kind)) return fail("optional header cut short");
    const std::uint16_t optionalMagic = u16(kind, 0);
    std::uint64_t fixed = 0;
    if (optionalMagic == 0x10B) fixed = optional32FixedSize;
    else if (optionalMagic == 0x20B) fixed = optional64FixedSize;
    else return fail("unknown optional header kind");
    if (optionalSize < fixed) return fail("optional header too short");
    std::array<std::uint8_t, 4> count{};
    if (!read(file, optional + fixed - 4, count)) return fail("optional header cut short");
    const std::uint64_t directories = u32(count, 0);
    if (fixed + 8 * directories > optionalSize) return fail("data directories outside the optional header");
  }

  const std::uint64_t table = optional + optionalSize;
  if (!inside(file, table, sectionHeaderSize * sections)) return fail("section table outside the file");
  std::unordered_set<std::uint32_t> checkedNames;
  for (std::uint64_t i = 0; i < sections; ++i) {
    std::array<std::uint8_t, sectionHeaderSize> section{};
    if (!read(file, table + i * sectionHeaderSize, section)) return fail("section header unreadable");
    if (auto named = sectionName(file, section, *strings, checkedNames); !named) return fail(named.error());
    const std::uint32_t relocations = u32(section, 24);
    const std::uint16_t relocationCount = u16(section, 32);
    if (relocationCount > 0 && !inside(file, relocations, relocationSize * relocationCount)) {
      return fail("relocations outside the file");
    }
  }
  return machine;
}

}  // namespace halvek::install
