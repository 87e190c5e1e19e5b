#include "base/resume.h"

#include <charconv>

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

std::string rangeFrom(std::uint64_t kept) { return "bytes=" + std::to_string(kept) + "-"; }

bool rangeStartsAt(std::string_view contentRange, std::uint64_t offset) {
  constexpr std::string_view unit = "bytes ";
  if (!contentRange.starts_with(unit)) return false;
  contentRange.remove_prefix(unit.size());
  std::uint64_t start = 0;
  const char* last = contentRange.data() + contentRange.size();
  auto [end, error] = std::from_chars(contentRange.data(), last, start);
  return error == std::errc() && end != last && *end == '-' && start == offset;
}

Continuation continuationOf(int status, std::string_view contentRange, std::uint64_t kept) {
  if (status == 206 && rangeStartsAt(contentRange, kept)) return Continuation::append;
  if (status == 200) return Continuation::fromStart;
  return Continuation::askWhole;
}

}  // namespace halvek::base
