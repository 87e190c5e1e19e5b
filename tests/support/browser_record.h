// What a browser is shown, as the fake browser records it: its arguments,
// and natively the page behind the file URL it was given in place of the
// page address. Plain C++ only, for the fake browser includes it too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::testing {

// The path of a "file://" URL with an absolute path, its %XX escapes turned
// back into bytes; nothing for any other text or a broken escape.
inline std::optional<std::string> fileUrlPath(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (!url.starts_with(scheme) || !url.substr(scheme.size()).starts_with("/")) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  for (std::size_t i = scheme.size(); i < url.size(); ++i) {
    if (url[i] != '%') {
      path += url[i];
      continue;
    }
    if (i + 2 >= url.size() || digit(url[i + 1]) < 0 || digit(url[i + 2]) < 0) return std::nullopt;
    path += static_cast<char>(digit(url[i + 1]) * 16 + digit(url[i + 2]));
    i += 2;
  }
  return path;
}

// The address that a forwarding page's script sends the browser on to, as
// written there; nothing when the page has no such script.
inline std::optional<std::string> forwardedAddress(std::string_view page) {
  constexpr std::string_view call = "location.replace(\"";
  const auto start = page.find(call);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = page.find("\")", start + call.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(page.substr(start + call.size(), end - start - call.size()));
}

struct BrowserRecord {
  std::vector<std::string> arguments;  // the "arg=" lines
  std::vector<std::string> pages;      // the "page=" lines: where file URLs forwarded to
};

inline BrowserRecord parseBrowserRecord(std::string_view text) {
  BrowserRecord record;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.starts_with("arg=")) record.arguments.emplace_back(line.substr(4));
    if (line.starts_with("page=")) record.pages.emplace_back(line.substr(5));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return record;
}

// The address the browser ended up at: where the file URL it was given
// forwarded to, or else the address it was given itself ("--app=" or alone).
inline std::string shownAddress(const BrowserRecord& record) {
  if (!record.pages.empty()) return record.pages.front();
  for (const auto& argument : record.arguments) {
    if (argument.starts_with("--app=")) return argument.substr(6);
  }
  return record.arguments.empty() ? std::string() : record.arguments.back();
}

}  // namespace halvek::testing
