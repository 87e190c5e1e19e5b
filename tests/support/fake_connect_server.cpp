/*
 * Plays a scripted connect server on a loopback address, with one background thread running the
 * coroutines of all connections. The constructor listens before it starts that thread, so a client
 * can connect as soon as the object exists. Each connection gets the greeting, has four bytes read
 * from it and receives the answer in its segments, or nothing at all if the script is silent. Only
 * the first connection is recorded; its bytes can be fetched once the client has closed it.
 */
#include "support/fake_connect_server.h"

#include <utility>  // Boost 1.74 awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

namespace halvek::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// The script and address are set before the thread starts and only read afterwards; received and
// firstClosed are shared with the test's thread and need the mutex. The acceptor is declared after
// io because it is built on it and must be destroyed first.
struct FakeConnectServer::State {
  ConnectServerScript script;
  std::string address;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  Bytes received;
  bool firstClosed = false;
  bool firstTaken = false;
};

namespace {

asio::awaitable<void> pause(std::chrono::milliseconds delay) {
  // Suspends only this coroutine; a sleep would hold up every connection, as they share one
  // thread.
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// The coroutines reach the state through a plain pointer: the state owns the
// io_context that owns their frames, so a shared pointer in a frame would keep
// both alive for good once the server stops with connections still open.
asio::awaitable<void> serve(FakeConnectServer::State* state, tcp::socket socket, bool first) {
  const auto& script = state->script;
  auto record = [&](const std::uint8_t* data, std::size_t n) {
    if (!first) return;
    std::lock_guard lock(state->mutex);
    state->received.insert(state->received.end(), data, data + n);
  };
  try {
    if (!script.silent) {
      co_await asio::async_write(socket, asio::buffer(script.greeting), asio::use_awaitable);
      std::uint8_t request[4];
      std::size_t got = 0;
      // The four bytes may arrive in pieces. They are recorded but not checked, which is left to
      // the test.
      while (got < sizeof request) {
        std::size_t n = co_await socket.async_read_some(asio::buffer(request + got, sizeof request - got),
                                                        asio::use_awaitable);
        record(request + got, n);
        got += n;
      }
      for (std::size_t i = 0; i < script.answer.size(); ++i) {
        // No pause before the first segment: three segments 50 ms apart take about 100 ms.
        if (i > 0 && script.delayBetweenSegments.count() > 0) co_await pause(script.delayBetweenSegments);
        co_await asio::async_write(socket, asio::buffer(script.answer[i]), asio::use_awaitable);
      }
    }
    // Hold the connection until the client closes it; keep what it sends.
    for (;;) {
      std::uint8_t chunk[256];
      // Throws when the client closes, which is the way out of this endless loop.
      std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
      record(chunk, n);
    }
  } catch (const std::exception&) {
    // The client closed the connection (or reset it): the normal end.
  }
  // Reached however the exchange ended, so a waiting test is woken after a reset too.
  if (first) {
    std::lock_guard lock(state->mutex);
    state->firstClosed = true;
    state->changed.notify_all();
  }
}

asio::awaitable<void> acceptLoop(FakeConnectServer::State* state) {
  for (bool first = true;; first = false) {
    tcp::socket socket = co_await state->acceptor.async_accept(asio::use_awaitable);
    // Detached, so the loop accepts the next client while this one is still served.
    asio::co_spawn(state->io, serve(state, std::move(socket), first), asio::detached);
  }
}

// High byte first: 35 becomes 0x00 0x23.
void putBig(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

Bytes channelListAnswer(unsigned count) {
  Bytes answer{0xC2};
  // The length counts the whole message, 7 header bytes and 4 per channel: 35 for 7 channels. It
  // fits its two bytes up to a count of 16382.
  putBig(answer, 7 + 4 * count);
  answer.push_back(0xF4);
  answer.push_back(0x06);
  putBig(answer, count);
  for (unsigned i = 0; i < count; ++i) {
    answer.insert(answer.end(), {static_cast<std::uint8_t>(i), 0x01, 0x02, 0x03});
  }
  return answer;
}

std::string freshLoopbackAddress() {
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  auto in = [&](int low, int high) { return std::to_string(std::uniform_int_distribution<int>(low, high)(random)); };
  // The second number is at least 1, so nothing in 127.0.x.x is ever drawn and a test can use such
  // an address as one without a server.
  return "127." + in(1, 254) + "." + in(0, 255) + "." + in(1, 254);
}

namespace {

void listenOn(tcp::acceptor& acceptor, const std::string& address) {
  // The port is fixed, so servers running at the same time need different addresses.
  tcp::endpoint endpoint(asio::ip::make_address_v4(address), 44406);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
}

}  // namespace

FakeConnectServer::FakeConnectServer(ConnectServerScript script) : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  for (int attempt = 0;; ++attempt) {
    state_->address = freshLoopbackAddress();
    boost::system::error_code ignored;
    try {
      listenOn(state_->acceptor, state_->address);
      break;
    } catch (const boost::system::system_error&) {
      // An acceptor that is already open cannot be opened again, so it is closed before the next
      // address is tried. The 21st failure is passed on.
      state_->acceptor.close(ignored);
      if (attempt == 20) throw;
    }
  }
  // Has to come before the thread starts: run() returns at once when there is no work.
  asio::co_spawn(state_->io, acceptLoop(state_.get()), asio::detached);
  state_->thread = std::thread([state = state_] { state->io.run(); });
}

FakeConnectServer::FakeConnectServer(std::string address, ConnectServerScript script)
    : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  state_->address = std::move(address);
  // The caller chose the address, so there is no second try; a failure leaves the constructor
  // before any thread exists.
  listenOn(state_->acceptor, state_->address);
  asio::co_spawn(state_->io, acceptLoop(state_.get()), asio::detached);
  state_->thread = std::thread([state = state_] { state->io.run(); });
}

const std::string& FakeConnectServer::address() const { return state_->address; }

FakeConnectServer::~FakeConnectServer() {
  // Stop comes first, because the accept loop never ends by itself and join() would wait forever.
  state_->io.stop();
  state_->thread.join();
}

Bytes FakeConnectServer::receivedOnFirstConnection(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The connection's last bytes are recorded before firstClosed is set, so the result is complete.
  if (!state_->changed.wait_for(lock, limit, [&] { return state_->firstClosed; })) {
    throw std::runtime_error("the client did not close its connection");
  }
  return state_->received;
}

}  // namespace halvek::testing
