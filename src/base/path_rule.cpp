#include "base/path_rule.h"

#include <array>

namespace halvek::base {
namespace {

constexpr std::size_t longestPath = 220;

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM/LPT with a superscript 1, 2 or 3,
// CONIN$, CONOUT$; ASCII letters in any case.
bool reservedDeviceName(std::string_view name) {
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto device : plain) {
    if (equalsIgnoringAsciiCase(name, device)) return true;
  }
  if (name.size() < 4) return false;
  const std::string_view stem = name.substr(0, 3);
  if (!equalsIgnoringAsciiCase(stem, "COM") && !equalsIgnoringAsciiCase(stem, "LPT")) return false;
  const std::string_view number = name.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\u00B9" || number == "\u00B2" || number == "\u00B3";
}

// A device name stands for the device even with trailing spaces or with an
// extension; the bare form always does, the extended one where the system says so.
bool deviceElement(std::string_view element, DeviceQuery namesDevice) {
  std::string_view name = element.substr(0, element.find_first_of(".:"));
  while (name.ends_with(' ')) name.remove_suffix(1);
  if (!reservedDeviceName(name)) return false;
  return name.size() == element.size() || namesDevice(element);
}

}  // namespace

bool valid(std::string_view path, DeviceQuery namesDevice) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  if (path.size() > longestPath) return false;
  // Every element, the ones before a leading, doubled or trailing "/" included.
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view element = path.substr(start, slash - start);
    if (element.empty() || element.ends_with('.') || element.ends_with(' ')) return false;
    if (deviceElement(element, namesDevice)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace halvek::base
