/*
 * Checks a base address and joins or cuts addresses as text. httpsBase narrows the string from
 * scheme to authority to host and port, refusing at the first part that does not fit; the other
 * functions check nothing.
 */
#include "base/https_url.h"

#include <cctype>

namespace halvek::base {
namespace {

bool isSchemeChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool httpsBase(std::string_view base) {
  for (std::size_t i = 0; i < base.size(); ++i) {
    auto c = static_cast<unsigned char>(base[i]);
    if (c < 0x20 || c == 0x7F || c == ' ') return false;
    // i + 2 must still be an index, so a "%" with fewer than two characters after it is refused
    // before they are read.
    if (c == '%' && (i + 2 >= base.size() || !isHex(base[i + 1]) || !isHex(base[i + 2]))) return false;
  }
  auto colon = base.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(base[i], i == 0)) return false;
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(base[i]))));
  }
  if (scheme != "https") return false;
  std::string_view rest = base.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // A bracketed IPv6 host has colons of its own, so the port is looked for only after the closing
  // bracket.
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return false;
    host = host.substr(0, close + 1);
    // From here on authority holds just the port with its colon, or nothing.
    authority = after;
  } else {
    auto portColon = host.find(':');
    authority = portColon == std::string_view::npos ? std::string_view() : host.substr(portColon);
    host = host.substr(0, portColon);
  }
  if (authority.starts_with(":")) {
    for (char c : authority.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
  }
  return !host.empty();
}

std::string fileUrl(std::string_view base, std::string_view name) {
  if (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  url += '/';
  url += name;
  return url;
}

// The result points into the caller's text and must not outlive it; the same goes for urlQuery.
std::string_view urlFragment(std::string_view url) {
  auto hash = url.find('#');
  return hash == std::string_view::npos ? std::string_view() : url.substr(hash + 1);
}

std::string_view urlQuery(std::string_view url) {
  // The fragment goes first, so a "?" inside it starts no query: "a#b?c" has none.
  url = url.substr(0, url.find('#'));
  auto question = url.find('?');
  return question == std::string_view::npos ? std::string_view() : url.substr(question + 1);
}

}  // namespace halvek::base
