/*
 * Builds and recognises temporary names that consist of the prefix, a run of digest digits and a
 * dash. Making and testing share the two digit counts below, so changing either one also changes
 * which existing files are found.
 */
#include "base/resume.h"

namespace halvek::base {
namespace {

constexpr std::size_t wholeDigits = 64;
constexpr std::size_t startDigits = 16;  // the names of earlier launchers

bool lowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether the name is the prefix, that many hex digits, "-" and more.
bool namedBy(std::string_view name, std::size_t digits) {
  if (!name.starts_with(downloadTemporaryPrefix)) return false;
  name.remove_prefix(downloadTemporaryPrefix.size());
  // The size test comes first so that name[digits] exists, and it requires something after the
  // dash. A 64-digit name fails the 16-digit test, because a hex digit stands where the dash would
  // be.
  return name.size() > digits + 1 && name[digits] == '-' && lowerHex(name.substr(0, digits));
}

std::string temporaryName(std::string_view digestText, std::size_t digits) {
  return std::string(downloadTemporaryPrefix) + std::string(digestText.substr(0, digits)) + "-";
}

}  // namespace

std::string downloadTemporaryName(std::string_view digestText) { return temporaryName(digestText, wholeDigits); }
std::string digestStartTemporaryName(std::string_view digestText) { return temporaryName(digestText, startDigits); }

bool isDownloadTemporaryName(std::string_view name) { return namedBy(name, wholeDigits) || namedBy(name, startDigits); }
bool namesWholeDigest(std::string_view name) { return namedBy(name, wholeDigits); }

}  // namespace halvek::base
