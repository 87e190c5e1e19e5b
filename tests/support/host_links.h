// Links made as another program on the player's machine makes them: a hard
// link, and a symbolic link of the host system. Under wine the latter is a
// unix link, which wine shows as the file or folder it leads to.
#pragma once

#include <filesystem>

namespace halvek::testing {

void makeHardLink(const std::filesystem::path& target, const std::filesystem::path& link);
void makeHostSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace halvek::testing
