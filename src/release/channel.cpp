/*
 * Streams one file below an HTTPS base address into a sink under a size limit, and builds the
 * fetch of the current release record on top of that. latest runs fetch into memory, then hands
 * the bytes and the decoded key to verify, so nothing from the record is returned before its
 * signature has passed. No state is kept between calls.
 */
#include "release/channel.h"

#include <chrono>
#include <vector>

#include "base/https_url.h"

namespace halvek::release {
namespace {

constexpr std::chrono::seconds channelExchangeLimit{30 * 60};
constexpr std::size_t chunkSize = 256 * 1024;

bool acceptableChannel(std::string_view channel) {
  return base::httpsBase(channel) && base::urlQuery(channel).empty() && base::urlFragment(channel).empty();
}

}  // namespace

Result<void> fetch(const ChannelConfig& config, std::string_view name, ByteSink& sink, std::uint64_t max) {
  if (!acceptableChannel(config.channel)) return fail(channelNotConnectedText);
  // One client per call: nothing of a channel exchange outlives it.
  platform::HttpsTransport transport(config.transport);
  auto answer = transport.get({.url = base::fileUrl(config.channel, name), .wholeExchangeLimit = channelExchangeLimit});
  if (!answer) return fail(answer.error().message);
  // The body closes as the answer goes, on every path out.
  if (answer->status != 200 || (answer->contentLength && *answer->contentLength > max)) {
    return fail(updateUnavailableText);
  }
  std::vector<std::uint8_t> buffer(chunkSize);
  std::uint64_t streamed = 0;
  // Reading may go one byte past max, which tells a file of exactly max bytes from a longer one:
  // with max 10 a total of 10 passes and 11 is refused.
  const std::uint64_t readLimit = max + 1;
  while (streamed < readLimit) {
    const std::uint64_t room = std::min<std::uint64_t>(buffer.size(), readLimit - streamed);
    auto n = answer->body->read(std::span(buffer.data(), static_cast<std::size_t>(room)));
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

Result<Release> latest(const ChannelConfig& config) {
  MemorySink record;
  if (auto fetched = fetch(config, releaseRecordName, record, releaseRecordLimit); !fetched) return fail(fetched.error());
  // Key text that breaks off early is not reported here: it yields a shorter key, which verify
  // refuses.
  const std::vector<std::uint8_t> key = releaseKeyBytes(config.key);
  return verify(record.bytes(), key);
}

}  // namespace halvek::release
