// What a launcher image says of itself in its headers and VERSIONINFO
// resource: its version, as the launcher's build writes it (the decimal text
// of HALVEK_LAUNCHER_VERSION in "ProductVersion" and "FileVersion"), and the
// marks that make it this product's launcher. Read by the publisher before an
// image goes to the feed and by the self-update before it takes one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace halvek::install {

// The "ProductVersion" text of the image's version resource, else its
// "FileVersion"; an error that says what is missing when the image has none.
// Every offset is bounds-checked against the bytes.
Result<std::string> imageVersionText(std::string_view image);

// What makes an image this product's launcher, beyond being x64: the Windows
// GUI subsystem and "ProductName" "HALVEK" in its VERSIONINFO, as the
// launcher's own resources (halvek.rc) give it. The game client and other
// programs lack them.
inline constexpr std::string_view launcherProductName = "HALVEK";
inline constexpr std::uint32_t windowsGuiSubsystem = 2;  // IMAGE_SUBSYSTEM_WINDOWS_GUI
// Nothing when the image has both marks; otherwise which one it lacks.
Result<void> requireLauncherMarks(std::string_view image);

}  // namespace halvek::install
