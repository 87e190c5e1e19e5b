#pragma once

#include <string>
#include <string_view>

namespace halvek::sync {

// Standard Base64 with padding (RFC 4648), as HTTP Basic authorization wants it.
std::string base64(std::string_view bytes);

}  // namespace halvek::sync
