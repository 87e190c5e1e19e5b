// The release channel: files fetched below one HTTPS base address with the
// platform's plain transport (not the mirrors' pooled one), and the current
// release record, fetched and verified anew on every call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/names.h"
#include "base/result.h"
#include "delta/range_source.h"
#include "platform/https.h"
#include "release/release_record.h"

namespace halvek::release {

inline constexpr const char* channelNotConnectedText = "Канал обновлений ещё не подключён";
inline constexpr const char* updateUnavailableText = "Обновление недоступно";
inline constexpr const char* fileTooLargeText = "Файл слишком велик";

// The record as the publisher names it (a literal's view: it ends in a zero).
inline constexpr const char* releaseRecordName = base::releaseRecordName.data();
inline constexpr std::uint64_t releaseRecordLimit = 1'048'576;
inline constexpr std::uint64_t releaseArchiveLimit = 8'589'934'592;

struct ChannelConfig {
  std::string channel;  // HTTPS base address
  std::string key;      // hex text of the publisher's Ed25519 public key
  platform::TransportOptions transport;
};

// Where a fetched body goes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> write(std::span<const std::uint8_t> bytes) = 0;
};

class MemorySink final : public ByteSink {
 public:
  Result<void> write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The body of the channel's file into the sink, at most max bytes of it. The
// sink keeps what was written before a failure. The channel's files are asked
// for without content encoding: an archive is compressed already, and each
// file is proven by its signature or digest, which a body encoded all the same
// fails as it came.
Result<void> fetch(const ChannelConfig& config, std::string_view name, ByteSink& sink, std::uint64_t max);

// One channel file as the download core asks for it: whole or by ranges,
// each request as fetch asks (its own limit, no content encoding); several at
// once share one transport, which lives as long as this. The channel is one
// server: a piece of work is asked of it once.
class ChannelFile final : public delta::RangeSource {
 public:
  ChannelFile(const ChannelConfig& config, std::string name);
  Result<delta::RangeAnswer> fetch(delta::ByteRange range, delta::ServerTries& tries) override;

 private:
  const ChannelConfig& config_;
  const std::string name_;
  platform::HttpsTransport transport_;
};

// The channel's current record, verified against the key.
Result<Release> latest(const ChannelConfig& config);

}  // namespace halvek::release
