// The connect server's side of the exchange: the input, delivered in reads
// of a size its first byte chooses. A status line only for a well-formed
// answer that was read in full.
#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "status/server_status.h"

namespace {

class Script final : public halvek::status::ByteStream {
 public:
  Script(std::span<const std::uint8_t> bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  halvek::Result<std::size_t> readSome(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), bytes_.size(), chunk_});
    std::copy_n(bytes_.begin(), n, buffer.begin());
    bytes_ = bytes_.subspan(n);
    consumed_ += n;
    return n;
  }
  halvek::Result<void> writeAll(std::span<const std::uint8_t> bytes) override {
    written_.insert(written_.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::size_t consumed() const { return consumed_; }
  const std::vector<std::uint8_t>& written() const { return written_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t chunk_;
  std::size_t consumed_ = 0;
  std::vector<std::uint8_t> written_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  if (size == 0) return 0;
  const std::size_t chunk = std::max<std::size_t>(data[0] % 16, 1);
  const std::uint8_t* answer = data + 1;
  Script stream(halvek::fuzz::bytesOf(answer, size - 1), chunk);
  auto status = halvek::status::channelList(stream);
  if (!status) {
    require(status.error().message == halvek::status::noAnswerText, "no-answer text");
    return 0;
  }
  // Greeting 4 bytes, header 7, then 4 a channel; the count from the header.
  require(stream.consumed() >= 11, "greeting and header read");
  const unsigned count = answer[9] << 8 | answer[10];
  require(count >= 1 && count <= 100, "channel count in range");
  require(stream.consumed() == 11 + 4 * std::size_t{count}, "exactly the entries read");
  require(*status == "HALVEK онлайн · каналов: " + std::to_string(count), "status line");
  require(stream.written().size() == 4, "one request sent");
  return 0;
}
