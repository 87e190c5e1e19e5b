/*
 * Asks the game's connect server for its channel list and turns the answer into one status line.
 * serverStatus connects and sets the deadline, then wraps the connection as a ByteStream for
 * channelList, which keeps a fixed order: the server speaks first, the request follows, then a
 * 7-byte header and the entries are read. A failed connection and a failed exchange give two
 * different texts.
 */
#include "status/server_status.h"

#include <array>
#include <chrono>
#include <vector>

#include "base/names.h"
#include "platform/tcp.h"

namespace halvek::status {
namespace {

constexpr std::array<std::uint8_t, 4> greeting{0xC1, 0x04, 0x00, 0x01};
constexpr std::array<std::uint8_t, 4> channelListRequest{0xC1, 0x04, 0xF4, 0x06};
constexpr std::size_t answerHeaderSize = 7;
constexpr unsigned maxChannels = 100;
constexpr auto connectLimit = std::chrono::seconds(5);
constexpr auto exchangeLimit = std::chrono::seconds(5);

// Waits until every byte has arrived; an error or the end of the stream fails.
bool readExactly(ByteStream& stream, std::span<std::uint8_t> buffer) {
  // One read may bring only part of the answer, so the span shrinks by what came until nothing is
  // left.
  while (!buffer.empty()) {
    auto n = stream.readSome(buffer);
    if (!n || *n == 0) return false;
    buffer = buffer.subspan(*n);
  }
  return true;
}

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(platform::TcpConnection& connection) : connection_(connection) {}
  Result<std::size_t> readSome(std::span<std::uint8_t> buffer) override {
    return connection_.readSome(buffer);
  }
  Result<void> writeAll(std::span<const std::uint8_t> bytes) override {
    return connection_.writeAll(bytes);
  }

 private:
  platform::TcpConnection& connection_;
};

}  // namespace

Result<std::string> channelList(ByteStream& stream) {
  std::array<std::uint8_t, 4> hello{};
  if (!readExactly(stream, hello) || hello != greeting) return fail(noAnswerText);
  if (!stream.writeAll(channelListRequest)) return fail(noAnswerText);

  std::array<std::uint8_t, answerHeaderSize> header{};
  if (!readExactly(stream, header)) return fail(noAnswerText);
  // Both numbers are big-endian and must agree: three channels mean a length of 7 + 4 * 3 = 19,
  // bytes 00 13. Anything else is refused before count sizes the entries.
  const unsigned length = (header[1] << 8) | header[2];
  const unsigned count = (header[5] << 8) | header[6];
  if (header[0] != 0xC2 || header[3] != 0xF4 || header[4] != 0x06 || count == 0 ||
      count > maxChannels || length != answerHeaderSize + 4 * count) {
    return fail(noAnswerText);
  }
  // The entries are read in full but not interpreted; nothing after them is read.
  std::vector<std::uint8_t> entries(4 * count);
  if (!readExactly(stream, entries)) return fail(noAnswerText);
  return "HALVEK онлайн · каналов: " + std::to_string(count);
}

Result<std::string> serverStatus(const std::string& gameServer) {
  auto connection = platform::TcpConnection::connect(gameServer, base::gameServerPort, connectLimit);
  if (!connection) return fail(noConnectionText);
  // A fixed moment, not a limit per read, so a server that trickles bytes cannot stretch the
  // exchange.
  connection->setDeadline(std::chrono::steady_clock::now() + exchangeLimit);
  TcpStream stream(*connection);
  return channelList(stream);
}

}  // namespace halvek::status
