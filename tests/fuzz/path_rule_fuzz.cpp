// The path rule: a path it accepts, joined below a folder the way the
// launcher joins it and then cleaned, stays strictly inside that folder.
#include <filesystem>

#include "base/path_rule.h"
#include "base/paths.h"
#include "fuzz_input.h"
#include "platform/device_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  namespace base = halvek::base;
  const std::string_view path = halvek::fuzz::textOf(data, size);
  if (!base::valid(path, halvek::platform::namesDevice)) return 0;

  require(!path.empty(), "an accepted path is not empty");
#ifdef _WIN32
  const std::string folder = "C:\\Games\\QARN Halvek\\QarnMain";
#else
  const std::string folder = "/games/QARN Halvek/QarnMain";
#endif
  const std::string joined = base::joinRelative(folder, path);
  // The system's own reading of the joined name, ".." resolved.
  const std::filesystem::path normal =
      std::filesystem::path(std::u8string(joined.begin(), joined.end())).lexically_normal();
  const std::filesystem::path inside = normal.lexically_relative(std::filesystem::path(folder));
  require(!inside.empty(), "relative to the folder");
  require(*inside.begin() != "..", "stays below the folder");
  require(inside != ".", "names something inside the folder");
  require(normal.root_name() == std::filesystem::path(folder).root_name(), "same drive");

  const std::string cleaned = base::cleanPath(joined);
  require(cleaned.starts_with(base::cleanPath(folder) + static_cast<char>(std::filesystem::path::preferred_separator)),
          "the cleaned path begins with the folder");
  return 0;
}
