/*
 * Builds a minimal 64-bit PE image in memory: the headers and a section table that holds names
 * only, followed directly by the COFF string table.
 */
#include "support/pe_writing.h"

#include <cstdint>
#include <stdexcept>

#include "support/little_endian.h"

namespace halvek::testing {
namespace {

constexpr std::uint32_t peOffset = 64;
constexpr std::uint32_t optionalSize = 112 + 16 * 8;  // the fixed part and 16 data directories

}  // namespace

std::string peImage(const std::vector<std::string>& sectionNames, const std::string& strings) {
  // Must equal the bytes appended before the strings: two sections give 64 + 4 + 20 + 240 + 80 =
  // 408.
  const auto stringsOffset =
      static_cast<std::uint32_t>(peOffset + 4 + 20 + optionalSize + 40 * sectionNames.size());
  std::string image = "MZ";
  image.resize(0x3C, '\0');
  put32(image, peOffset);
  image += "PE";
  image.append(2, '\0');
  put16(image, 0x8664);
  put16(image, static_cast<std::uint32_t>(sectionNames.size()));
  put32(image, 0);              // time stamp
  put32(image, stringsOffset);  // the symbol table: no symbols, then the strings
  put32(image, 0);
  put16(image, optionalSize);
  put16(image, 0x0022);  // executable, large addresses
  const std::size_t optional = image.size();
  put16(image, 0x20B);
  // The directory count sits at offset 108 and completes the 112 fixed bytes.
  image.resize(optional + 108, '\0');
  put32(image, 16);
  image.resize(optional + optionalSize, '\0');
  for (const std::string& name : sectionNames) {
    if (name.size() > 8) throw std::invalid_argument("section name longer than 8 bytes: " + name);
    const std::size_t header = image.size();
    image += name;
    image.resize(header + 40, '\0');
  }
  // The size includes its own 4 bytes, so the first string has offset 4 and a section named "/4"
  // refers to it.
  put32(image, static_cast<std::uint32_t>(strings.size() + 4));
  image += strings;
  return image;
}

}  // namespace halvek::testing
