// A stand-in for the game's connect server on a loopback address of the test's
// own, so tests, and two test runs on one machine, can share port 44406.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvek::testing {

using Bytes = std::vector<std::uint8_t>;

struct ConnectServerScript {
  Bytes greeting{0xC1, 0x04, 0x00, 0x01};
  bool silent = false;  // accept and never send anything
  // Sent after the 4-byte request has arrived, one segment at a time.
  std::vector<Bytes> answer;
  std::chrono::milliseconds delayBetweenSegments{0};
};

// The answer of a server with the given number of channels, in one piece.
Bytes channelListAnswer(unsigned count);

// A loopback address (127.X.Y.Z, X from 1) drawn afresh: one that no fixed
// address of the tests uses and that another run is unlikely to hold. Where a
// test needs an address that nothing answers on, this is it.
std::string freshLoopbackAddress();

class FakeConnectServer {
 public:
  // Serves on a fresh loopback address (drawn again while one is taken).
  explicit FakeConnectServer(ConnectServerScript script);
  FakeConnectServer(std::string address, ConnectServerScript script);
  ~FakeConnectServer();
  FakeConnectServer(const FakeConnectServer&) = delete;
  FakeConnectServer& operator=(const FakeConnectServer&) = delete;

  // Waits until the first connection has been closed by the client, then
  // returns every byte that the client sent on it.
  const std::string& address() const;

  Bytes receivedOnFirstConnection(std::chrono::milliseconds limit = std::chrono::seconds(10));

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace halvek::testing
