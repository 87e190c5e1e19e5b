#include "sync/mirror_client.h"

#include <utility>

#include "base/base64.h"

namespace halvek::sync {
namespace {

constexpr std::chrono::seconds wholeExchangeLimit{3600};

std::vector<std::string_view> splitMirrors(std::string_view bases) {
  std::vector<std::string_view> mirrors;
  for (;;) {
    auto bar = bases.find('|');
    mirrors.push_back(bases.substr(0, bar));
    if (bar == std::string_view::npos) return mirrors;
    bases.remove_prefix(bar + 1);
  }
}

bool isSchemeChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only an https URL with a host and no user information may be a mirror base.
// The scheme is compared in lower case, as URL parsers normalise it.
bool acceptableBase(std::string_view base) {
  for (std::size_t i = 0; i < base.size(); ++i) {
    auto c = static_cast<unsigned char>(base[i]);
    if (c < 0x20 || c == 0x7F || c == ' ') return false;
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
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return false;
    host = host.substr(0, close + 1);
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

std::string requestUrl(std::string_view base, std::string_view name) {
  if (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  url += '/';
  url += name;
  return url;
}

}  // namespace

std::string serverAnsweredText(int status) { return "Сервер обновлений ответил " + std::to_string(status); }

MirrorClient::MirrorClient(MirrorConfig config)
    : config_(std::move(config)), mirrors_(splitMirrors(config_.bases)), transport_(config_.transport) {}

MirrorAttempt MirrorClient::requestFrom(std::string_view base, std::string_view name) {
  const std::string& auth = config_.auth;
  if (!acceptableBase(base) || (!auth.empty() && auth.find(':') == std::string::npos)) {
    return {fail(channelNotConfiguredText), false};
  }
  platform::HttpRequest request{.url = requestUrl(base, name), .wholeExchangeLimit = wholeExchangeLimit};
  if (!auth.empty()) {
    // The user name ends at the first ":"; the password may hold further ones.
    request.headers.emplace_back(
        "Authorization",
        "Basic " + base::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(auth.data()), auth.size())));
  }
  auto answer = transport_.get(request);
  if (!answer) {
    if (answer.error().kind == platform::HttpFailure::Kind::invalidRequest) {
      return {fail(answer.error().message), false};
    }
    return {fail(serverUnreachableText), true};
  }
  if (answer->status != 200) {
    int status = answer->status;
    answer->body.reset();  // closed unread
    return {fail(serverAnsweredText(status)), status >= 500};
  }
  return {std::move(*answer), false};
}

Result<platform::HttpAnswer> MirrorClient::request(std::string_view name) {
  const auto n = static_cast<std::int32_t>(mirrors_.size());
  // A negative index can only come from a bug elsewhere; keep the modulo in range.
  const std::int32_t start = ((remembered_.load() % n) + n) % n;
  Error last{serverUnreachableText};
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t index = (start + i) % n;
    MirrorAttempt attempt = requestFrom(mirrors_[static_cast<std::size_t>(index)], name);
    if (attempt.answer) {
      remembered_.store(index);
      return std::move(*attempt.answer);
    }
    last = attempt.answer.error();
    if (!attempt.retryable) break;
  }
  return fail(std::move(last));
}

}  // namespace halvek::sync
