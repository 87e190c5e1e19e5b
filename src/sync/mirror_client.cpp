#include "sync/mirror_client.h"

#include <utility>

#include "base/base64.h"
#include "base/https_url.h"
#include "base/resume.h"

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

}  // namespace

std::string serverAnsweredText(int status) { return "Сервер обновлений ответил " + std::to_string(status); }

MirrorClient::MirrorClient(MirrorConfig config)
    : config_(std::move(config)), mirrors_(splitMirrors(config_.bases)), transport_(config_.transport) {}

MirrorAttempt MirrorClient::requestFrom(std::string_view base, std::string_view name) {
  return attempt(base, name, std::nullopt);
}

std::optional<platform::HttpRequest> MirrorClient::requestFor(std::string_view base, std::string_view name,
                                                              std::optional<ByteRange> range) const {
  const std::string& auth = config_.auth;
  if (!base::httpsBase(base) || (!auth.empty() && auth.find(':') == std::string::npos)) return std::nullopt;
  platform::HttpRequest request{.url = base::fileUrl(base, name), .wholeExchangeLimit = wholeExchangeLimit};
  if (!auth.empty()) {
    // The user name ends at the first ":"; the password may hold further ones.
    request.headers.emplace_back(
        "Authorization",
        "Basic " + base::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(auth.data()), auth.size())));
  }
  if (range) {
    std::string value = range->last ? "bytes=" + std::to_string(range->first) + "-" + std::to_string(*range->last)
                                    : base::rangeFrom(range->first);
    request.headers.emplace_back("Range", std::move(value));
  }
  return request;
}

platform::AheadTicket MirrorClient::requestAhead(std::string_view name, std::size_t bodyLimit) {
  const auto n = static_cast<std::int32_t>(mirrors_.size());
  const std::int32_t index = ((remembered_.load() % n) + n) % n;
  auto request = requestFor(mirrors_[static_cast<std::size_t>(index)], name, std::nullopt);
  if (!request) return {};
  return transport_.sendAhead(*request, bodyLimit);
}

MirrorAttempt MirrorClient::attempt(std::string_view base, std::string_view name,
                                    std::optional<ByteRange> range) {
  auto request = requestFor(base, name, range);
  if (!request) return {fail(channelNotConfiguredText), false};
  auto answer = transport_.get(*request);
  if (!answer) {
    if (answer.error().kind == platform::HttpFailure::Kind::invalidRequest) {
      return {fail(answer.error().message), false};
    }
    return {fail(serverUnreachableText), true};
  }
  if (range && answer->status < 500) return {std::move(*answer), false};
  if (answer->status != 200) {
    int status = answer->status;
    answer->body.reset();  // closed unread
    return {fail(serverAnsweredText(status)), status >= 500};
  }
  return {std::move(*answer), false};
}

Result<platform::HttpAnswer> MirrorClient::request(std::string_view name) { return withFailover(name, std::nullopt); }

Result<platform::HttpAnswer> MirrorClient::requestRest(std::string_view name, std::uint64_t offset) {
  return withFailover(name, ByteRange{offset, std::nullopt});
}

Result<platform::HttpAnswer> MirrorClient::requestRange(std::string_view name, std::uint64_t first,
                                                        std::uint64_t last) {
  return withFailover(name, ByteRange{first, last});
}

Result<platform::HttpAnswer> MirrorClient::withFailover(std::string_view name,
                                                        std::optional<ByteRange> range) {
  const auto n = static_cast<std::int32_t>(mirrors_.size());
  // A negative index can only come from a bug elsewhere; keep the modulo in range.
  const std::int32_t start = ((remembered_.load() % n) + n) % n;
  Error last{serverUnreachableText};
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t index = (start + i) % n;
    MirrorAttempt tried = attempt(mirrors_[static_cast<std::size_t>(index)], name, range);
    if (tried.answer) {
      remembered_.store(index);
      return std::move(*tried.answer);
    }
    last = tried.answer.error();
    if (!tried.retryable) break;
  }
  return fail(std::move(last));
}

}  // namespace halvek::sync
