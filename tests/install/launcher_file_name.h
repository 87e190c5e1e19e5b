// The launcher's file name on each system, as it is downloaded and as its copy
// in the install folder is named. Written out here rather than taken from the
// code under test, so that a wrong name there shows.
#pragma once

#include <string>

namespace halvek::testing {

#ifdef _WIN32
inline const std::string launcherFileName = "Halvek.exe";
#else
inline const std::string launcherFileName = "halvek";
#endif

}  // namespace halvek::testing
