// PE images for the header checks: the headers of an x64 image (DOS header,
// signature, file header, a 64-bit optional header, the section table) and a
// string table, without code or data.
#pragma once

#include <string>
#include <vector>

namespace halvek::testing {

// Each section named as given (at most 8 bytes, "/N" for the string table's),
// the string table's strings after its length field.
std::string peImage(const std::vector<std::string>& sectionNames, const std::string& strings);

}  // namespace halvek::testing
