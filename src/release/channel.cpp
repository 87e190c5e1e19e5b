#include "release/channel.h"

#include <chrono>
#include <optional>
#include <vector>

#include "base/https_url.h"
#include "base/resume.h"

namespace halvek::release {
namespace {

constexpr std::chrono::seconds channelExchangeLimit{30 * 60};
constexpr std::size_t chunkSize = 256 * 1024;

bool acceptableChannel(std::string_view channel) {
  return base::httpsBase(channel) && base::urlQuery(channel).empty() && base::urlFragment(channel).empty();
}

using Answer = std::expected<platform::HttpAnswer, platform::HttpFailure>;
// range: the Range header's value, or empty for none.
Answer ask(platform::HttpsTransport& transport, const ChannelConfig& config, std::string_view name,
           const std::string& range) {
  platform::HttpRequest request{.url = base::fileUrl(config.channel, name),
                                .wholeExchangeLimit = channelExchangeLimit,
                                .identityEncoding = true};
  if (!range.empty()) request.headers.emplace_back("Range", range);
  return transport.get(request);
}

// The body into the sink, which holds `before` bytes of the file already; the
// file may be max bytes long at most.
Result<void> stream(platform::HttpAnswer& answer, ByteSink& sink, std::uint64_t before, std::uint64_t max) {
  if (answer.contentLength && *answer.contentLength > max - before) return fail(updateUnavailableText);
  std::vector<std::uint8_t> buffer(chunkSize);
  std::uint64_t streamed = before;
  const std::uint64_t readLimit = max + 1;
  while (streamed < readLimit) {
    const std::uint64_t room = std::min<std::uint64_t>(buffer.size(), readLimit - streamed);
    auto n = answer.body->read(std::span(buffer.data(), static_cast<std::size_t>(room)));
    if (!n) return streamed > max ? fail(fileTooLargeText) : fail(n.error());
    if (*n == 0) break;
    streamed += *n;
    if (auto written = sink.write(std::span(buffer.data(), *n)); !written) {
      return streamed > max ? fail(fileTooLargeText) : written;
    }
  }
  if (streamed > max) return fail(fileTooLargeText);
  return {};
}

Result<void> fetchWhole(platform::HttpsTransport& transport, const ChannelConfig& config, std::string_view name,
                        ByteSink& sink, std::uint64_t max) {
  auto answer = ask(transport, config, name, "");
  if (!answer) return fail(answer.error().message);
  // The body closes as the answer goes, on every path out.
  if (answer->status != 200) return fail(updateUnavailableText);
  return stream(*answer, sink, 0, max);
}

}  // namespace

Result<void> fetch(const ChannelConfig& config, std::string_view name, ByteSink& sink, std::uint64_t max) {
  if (!acceptableChannel(config.channel)) return fail(channelNotConnectedText);
  // One client per call: nothing of a channel exchange outlives it.
  platform::HttpsTransport transport(config.transport);
  return fetchWhole(transport, config, name, sink, max);
}

Result<void> fetchRest(const ChannelConfig& config, std::string_view name, ResumableSink& sink, std::uint64_t max) {
  if (!acceptableChannel(config.channel)) return fail(channelNotConnectedText);
  platform::HttpsTransport transport(config.transport);
  const std::uint64_t kept = sink.kept();
  if (kept == 0 || kept > max) {
    if (kept > 0) {
      if (auto emptied = sink.startOver(); !emptied) return emptied;
    }
    return fetchWhole(transport, config, name, sink, max);
  }
  auto answer = ask(transport, config, name, base::rangeFrom(kept));
  if (!answer) return fail(answer.error().message);
  switch (base::continuationOf(answer->status, answer->contentRange, kept)) {
    case base::Continuation::append:
      return stream(*answer, sink, kept, max);
    case base::Continuation::fromStart:
      if (auto emptied = sink.startOver(); !emptied) return emptied;
      return stream(*answer, sink, 0, max);
    case base::Continuation::askWhole:
      break;
  }
  answer->body.reset();
  if (auto emptied = sink.startOver(); !emptied) return emptied;
  return fetchWhole(transport, config, name, sink, max);
}

ChannelRanges::ChannelRanges(const ChannelConfig& config, std::string name)
    : config_(config), name_(std::move(name)), transport_(config.transport) {}

Result<delta::RangeAnswer> ChannelRanges::fetchRange(std::uint64_t first, std::uint64_t last) {
  if (!acceptableChannel(config_.channel)) return fail(channelNotConnectedText);
  auto answer = ask(transport_, config_, name_, "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  if (!answer) return fail(answer.error().message);
  return delta::RangeAnswer{answer->status, std::move(answer->contentRange), answer->gzipDecoded,
                            std::move(answer->body)};
}

Result<Release> latest(const ChannelConfig& config) {
  MemorySink record;
  if (auto fetched = fetch(config, releaseRecordName, record, releaseRecordLimit); !fetched) return fail(fetched.error());
  const std::vector<std::uint8_t> key = releaseKeyBytes(config.key);
  return verify(record.bytes(), key);
}

}  // namespace halvek::release
