#include "base/byte_ranges.h"

#include <charconv>

namespace halvek::base {

std::string rangeHeader(std::uint64_t first, std::optional<std::uint64_t> last) {
  std::string value = "bytes=" + std::to_string(first) + "-";
  if (last) value += std::to_string(*last);
  return value;
}

std::string contentRangeOf(std::uint64_t first, std::uint64_t last, std::uint64_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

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
