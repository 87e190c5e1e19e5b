// Base addresses from the build settings: which may be asked at all, and the
// address of a file below one.
#pragma once

#include <string>
#include <string_view>

namespace halvek::base {

// An https URL (the scheme in any letter case, as URL parsers normalise it)
// with a host, an optional decimal port and no user information; control
// characters, spaces and broken percent escapes refuse it.
bool httpsBase(std::string_view url);

// The text between "?" and "#", and the text after "#": empty when absent.
std::string_view urlQuery(std::string_view url);
std::string_view urlFragment(std::string_view url);

// The base with one trailing "/" removed, then "/" and the name.
std::string fileUrl(std::string_view base, std::string_view name);

}  // namespace halvek::base
