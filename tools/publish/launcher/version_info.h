// The version a Windows image carries in its VERSIONINFO resource, as the
// launcher's build writes it: the decimal text of HALVEK_LAUNCHER_VERSION in
// "ProductVersion" (and "FileVersion").
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace halvek::publish {

// The "ProductVersion" text of the image's version resource, else its
// "FileVersion"; an error that says what is missing when the image has none.
// Every offset is bounds-checked against the bytes.
Result<std::string> imageVersionText(std::string_view image);

}  // namespace halvek::publish
