#include "base/resume.h"


namespace halvek::base {
namespace {

constexpr std::size_t digestDigits = 16;

bool lowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string downloadTemporaryName(std::string_view digestText) {
  return std::string(downloadTemporaryPrefix) + std::string(digestText.substr(0, digestDigits)) + "-";
}

bool isDownloadTemporaryName(std::string_view name) {
  if (!name.starts_with(downloadTemporaryPrefix)) return false;
  name.remove_prefix(downloadTemporaryPrefix.size());
  return name.size() > digestDigits + 1 && name[digestDigits] == '-' && lowerHex(name.substr(0, digestDigits));
}

}  // namespace halvek::base
