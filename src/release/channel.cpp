/*
 * Asks the release channel for files over HTTPS, in two ways. A whole file is streamed into a
 * caller's sink under a size limit, which is also how the release record arrives before it is
 * verified. A piece asked for by the download core is handed back as an open answer for the core
 * to read. Both ways check the channel address first and build their request in the same helper.
 */
#include "release/channel.h"

#include <chrono>
#include <optional>
#include <vector>

#include "base/https_url.h"
#include "base/byte_ranges.h"

namespace halvek::release {
namespace {

constexpr std::chrono::seconds channelExchangeLimit{30 * 60};
constexpr std::size_t chunkSize = 256 * 1024;

// File names are put below this address, so a query or a fragment in it is refused.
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
  // A declared length over the limit fails before anything reaches the sink. before must not
  // exceed max, or the subtraction wraps.
  if (answer.contentLength && *answer.contentLength > max - before) return fail(updateUnavailableText);
  std::vector<std::uint8_t> buffer(chunkSize);
  std::uint64_t streamed = before;
  // One byte past the limit tells a file that just fits from one that is too long: with max 10 up
  // to 11 bytes are read, and an 11th means too large. max must be below the largest 64-bit value,
  // or this wraps to 0 and nothing is read.
  const std::uint64_t readLimit = max + 1;
  while (streamed < readLimit) {
    const std::uint64_t room = std::min<std::uint64_t>(buffer.size(), readLimit - streamed);
    auto n = answer.body->read(std::span(buffer.data(), static_cast<std::size_t>(room)));
    if (!n) return streamed > max ? fail(fileTooLargeText) : fail(ofKind(n.error(), ErrorKind::brokeOff));
    if (*n == 0) break;
    // Counted before the write, so that a sink refusing the byte past max is reported as a file
    // too large and not by its own error.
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
  if (answer->status != 200) return fail(ErrorKind::refused, updateUnavailableText);
  return stream(*answer, sink, 0, max);
}

}  // namespace

Result<void> fetch(const ChannelConfig& config, std::string_view name, ByteSink& sink, std::uint64_t max) {
  if (!acceptableChannel(config.channel)) return fail(channelNotConnectedText);
  // One client per call: nothing of a channel exchange outlives it.
  platform::HttpsTransport transport(config.transport);
  return fetchWhole(transport, config, name, sink, max);
}

// config is held by reference and must outlive this object; the name is its own.
ChannelFile::ChannelFile(const ChannelConfig& config, std::string name)
    : config_(config), name_(std::move(name)), transport_(config.transport) {}

Result<delta::RangeAnswer> ChannelFile::fetch(delta::ByteRange range, delta::ServerTries& tries) {
  if (!acceptableChannel(config_.channel)) return fail(channelNotConnectedText);
  // The channel is server 0, the only one. A second call with the same tries fails here without a
  // request.
  if (tries.asked(0)) return fail(ErrorKind::brokeOff, updateUnavailableText);
  tries.mark(0);
  auto answer = ask(transport_, config_, name_, range.whole() ? "" : base::rangeHeader(range.first, range.last));
  if (!answer) return fail(ErrorKind::brokeOff, answer.error().message);
  // Only a whole request is judged here. For a range the status goes to the caller with the
  // answer, as a server may send 206, or 200 with the whole file.
  if (range.whole() && answer->status != 200) return fail(ErrorKind::refused, updateUnavailableText);
  return delta::RangeAnswer{answer->status, std::move(answer->contentRange), answer->contentLength,
                            answer->gzipDecoded, std::move(answer->body), 0};
}

// A key text that is not good hex comes out of releaseKeyBytes too short, and verify then refuses
// the record.
Result<Release> latest(const ChannelConfig& config) {
  MemorySink record;
  if (auto fetched = fetch(config, releaseRecordName, record, releaseRecordLimit); !fetched) return fail(fetched.error());
  const std::vector<std::uint8_t> key = releaseKeyBytes(config.key);
  return verify(record.bytes(), key);
}

}  // namespace halvek::release
