// Small ZIP archives for tests, written here byte by byte: stored entries with
// Unix hosts and modes by default, and on request deflated data, descriptors,
// ZIP64 local sizes or another host's attributes. The layout says where each
// record is, for tests that change chosen bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvek::testing {

struct ZipMember {
  std::string name;
  std::string content;
  std::uint32_t unixMode = 0100644;  // file type and permission bits
  bool deflated = false;
  bool descriptor = false;  // flag bit 3: zeros in the local header, a signed descriptor after the data
  bool zip64Local = false;  // the local header's sizes in a ZIP64 field
  std::uint8_t host = 3;    // Unix; on other hosts the attributes are dosAttributes
  std::uint32_t dosAttributes = 0;
};

struct ZipLayout {
  std::string bytes;
  std::vector<std::size_t> local;    // each member's local header
  std::vector<std::size_t> data;     // each member's data
  std::vector<std::size_t> central;  // each member's central header
  std::size_t end = 0;               // the end record
};

ZipLayout zipLayout(const std::vector<ZipMember>& members, const std::string& comment = {});
std::string storedZip(const std::vector<ZipMember>& members);

// Little-endian fields written over an archive's bytes.
void put16At(std::string& bytes, std::size_t at, std::uint16_t value);
void put32At(std::string& bytes, std::size_t at, std::uint32_t value);
std::uint32_t get32At(const std::string& bytes, std::size_t at);

// A client as an archive holds it: the fake client as folder/Main.exe with the
// data files beside it that the launch requires.
std::vector<ZipMember> clientArchiveMembers(const std::string& folder);

}  // namespace halvek::testing
