// The launcher's manifest name as this build was configured (the build
// passes HALVEK_MANIFEST_NAME to the program's own sources): the default of
// the verbs that read or write a manifest.
#pragma once

#include <string>
#include <string_view>

namespace halvek::publish {

inline constexpr const char* defaultManifestName = HALVEK_MANIFEST_NAME;

// A verb's usage text with its one "%s" replaced by that name.
inline std::string withDefaultManifestName(std::string_view usage) {
  std::string text(usage);
  text.replace(text.find("%s"), 2, defaultManifestName);
  return text;
}

}  // namespace halvek::publish
