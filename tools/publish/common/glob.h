// The wildcards of the publishing options: "*" any run of characters ("/"
// included), "?" exactly one character; every other character stands for itself.
#pragma once

#include <string_view>

namespace halvek::publish {

bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace halvek::publish
