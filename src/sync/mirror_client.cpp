/*
 * Turns a name below the mirror bases into an HTTP GET and decides which mirror to ask next when
 * one fails. Each request is built by requestFor; attempt sends it and sorts failures by kind, and
 * the loops in request and requestContent read that kind and the status to go on or stop. Both
 * loops start from the remembered index, but only request updates it here, while requestContent
 * reports the mirror through server and leaves remembering to its caller.
 */
#include "sync/mirror_client.h"

#include <utility>

#include "base/base64.h"
#include "base/byte_ranges.h"
#include "base/https_url.h"

namespace halvek::sync {
namespace {

constexpr std::chrono::seconds wholeExchangeLimit{3600};

// Yields at least one view, even for an empty string, so the modulo by the mirror count never
// divides by zero. "a|b" gives "a" and "b"; a trailing bar adds an empty last entry.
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

// The views must point into config_.bases, not into the moved-from parameter, so config_ has to
// stay declared before mirrors_.
MirrorClient::MirrorClient(MirrorConfig config)
    : config_(std::move(config)), mirrors_(splitMirrors(config_.bases)), transport_(config_.transport) {}

std::optional<platform::HttpRequest> MirrorClient::requestFor(std::string_view base, std::string_view name,
                                                              delta::ByteRange range) const {
  const std::string& auth = config_.auth;
  // Credentials without a ":" count as not configured, just like a base that httpsBase rejects.
  if (!base::httpsBase(base) || (!auth.empty() && auth.find(':') == std::string::npos)) return std::nullopt;
  platform::HttpRequest request{.url = base::fileUrl(base, name), .wholeExchangeLimit = wholeExchangeLimit};
  if (!auth.empty()) {
    // The user name ends at the first ":"; the password may hold further ones.
    request.headers.emplace_back(
        "Authorization",
        "Basic " + base::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(auth.data()), auth.size())));
  }
  if (!range.whole()) request.headers.emplace_back("Range", base::rangeHeader(range.first, range.last));
  return request;
}

platform::AheadTicket MirrorClient::requestAhead(std::string_view name, std::size_t bodyLimit) {
  const auto n = static_cast<std::int32_t>(mirrors_.size());
  const std::int32_t index = ((remembered_.load() % n) + n) % n;
  // Only one mirror is tried here; a request that cannot be built gives an empty ticket.
  auto request = requestFor(mirrors_[static_cast<std::size_t>(index)], name, {});
  if (!request) return {};
  return transport_.sendAhead(*request, bodyLimit);
}

Result<platform::HttpAnswer> MirrorClient::attempt(std::string_view base, std::string_view name,
                                                   delta::ByteRange range) {
  auto request = requestFor(base, name, range);
  if (!request) return fail(channelNotConfiguredText);
  auto answer = transport_.get(*request);
  if (!answer) {
    // This error does not get the kind brokeOff, so the loops stop on it instead of trying further
    // mirrors.
    if (answer.error().kind == platform::HttpFailure::Kind::invalidRequest) return fail(answer.error().message);
    return fail(ErrorKind::brokeOff, serverUnreachableText);
  }
  return std::move(*answer);
}

Result<platform::HttpAnswer> MirrorClient::requestFrom(std::string_view base, std::string_view name) {
  auto answer = attempt(base, name, {});
  if (!answer || answer->status == 200) return answer;
  const int status = answer->status;
  answer->body.reset();  // closed unread
  return fail(ErrorKind::refused, serverAnsweredText(status));
}

Result<platform::HttpAnswer> MirrorClient::request(std::string_view name) {
  const auto n = static_cast<std::int32_t>(mirrors_.size());
  // A negative index can only come from a bug elsewhere; keep the modulo in range.
  const std::int32_t start = ((remembered_.load() % n) + n) % n;
  Error last{serverUnreachableText, ErrorKind::brokeOff};
  for (std::int32_t i = 0; i < n; ++i) {
    // With three mirrors and start 2 the order is 2, 0, 1.
    const std::int32_t index = (start + i) % n;
    auto answer = attempt(mirrors_[static_cast<std::size_t>(index)], name, {});
    if (answer && answer->status == 200) {
      remembered_.store(index);
      return answer;
    }
    if (!answer) {
      last = answer.error();
      if (last.kind != ErrorKind::brokeOff) break;
      continue;
    }
    const int status = answer->status;
    answer->body.reset();  // closed unread
    last = Error{serverAnsweredText(status), ErrorKind::refused};
    // A 404 ends the search here, while a 503 moves on; last keeps the latest failure for the
    // caller.
    if (status < 500) break;
  }
  return fail(std::move(last));
}

Result<platform::HttpAnswer> MirrorClient::requestContent(std::string_view name, delta::ByteRange range,
                                                          delta::ServerTries& tries, int& server) {
  const auto n = static_cast<std::int32_t>(mirrors_.size());
  const std::int32_t start = ((remembered_.load() % n) + n) % n;
  // Returned unchanged when tries already marks every mirror.
  Error last{serverUnreachableText, ErrorKind::brokeOff};
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t index = (start + i) % n;
    if (tries.asked(index)) continue;
    // Marked before the attempt, so a mirror that fails is not asked again by a later call with
    // the same tries.
    tries.mark(index);
    auto answer = attempt(mirrors_[static_cast<std::size_t>(index)], name, range);
    if (!answer) {
      last = answer.error();
      if (last.kind != ErrorKind::brokeOff) break;
      continue;
    }
    const int status = answer->status;
    // A ranged request hands over a 206, 200 or 416 alike; a whole one takes only the 200, and a
    // 206 there ends the loop as refused.
    if (status == 200 || (!range.whole() && status < 500 && status != 404)) {
      server = index;
      return answer;
    }
    answer->body.reset();  // closed unread
    last = Error{serverAnsweredText(status), ErrorKind::refused};
    if (status < 500 && status != 404) break;
  }
  return fail(std::move(last));
}

}  // namespace halvek::sync
