// Matching JSON member names without regard to letter case.
//
// Simple case folding for the scripts the launcher's records can meet: ASCII,
// the letters of Latin-1, and Cyrillic (basic, supplement, extended B and C),
// plus the KELVIN SIGN, ANGSTROM SIGN and LONG S, which fold into those
// letters. Every field name the launcher reads is ASCII, and the only non-ASCII
// characters whose simple folding reaches an ASCII letter are the KELVIN SIGN
// and LONG S, so matching a document's key against a field name is exactly the
// simple Unicode case folding.
#pragma once

#include <string_view>

namespace halvek::json {

// Whether two UTF-8 names are equal once both are case-folded.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace halvek::json
