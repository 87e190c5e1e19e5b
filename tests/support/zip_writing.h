// Small ZIP archives for tests that need one without caring how it was made:
// stored entries, Unix host and modes, written here byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvek::testing {

struct ZipMember {
  std::string name;
  std::string content;
  std::uint32_t unixMode = 0100644;  // file type and permission bits
};

std::string storedZip(const std::vector<ZipMember>& members);

// A client as an archive holds it: the fake client as folder/Main.exe with the
// data files beside it that the launch requires.
std::vector<ZipMember> clientArchiveMembers(const std::string& folder);

}  // namespace halvek::testing
