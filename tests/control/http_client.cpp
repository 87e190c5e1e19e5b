/*
 * Sends handwritten HTTP/1.1 requests over one loopback connection and parses the replies with
 * Boost.Beast. The calls look blocking, but each read or write is an asynchronous operation run to
 * its end by State::complete, because that is how the stream's time limit takes effect. An
 * exchange writes the request text and then reads one reply. The connection's read buffer lasts
 * from one reply to the next.
 */
#include "http_client.h"

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>

namespace halvek::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

bool sameName(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

}  // namespace

// An absent header and one with an empty value both give an empty string; hasHeader tells them
// apart.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return {};
}

bool HttpReply::hasHeader(std::string_view name) const {
  for (const auto& entry : headers) {
    if (sameName(entry.first, name)) return true;
  }
  return false;
}

struct HttpConnection::State {
  asio::io_context context;
  beast::tcp_stream stream{context};
  // Keeps bytes read past the end of one reply for the next readReply, so it must live as long as
  // the connection.
  beast::flat_buffer buffer;

  // Runs one operation to its end, with a limit.
  template <class Start>
  std::pair<ErrorCode, std::size_t> complete(std::chrono::milliseconds limit, Start&& start) {
    ErrorCode error;
    std::size_t bytes = 0;
    stream.expires_after(limit);
    // Capturing locals by reference works because run() below returns only after this handler has
    // been called.
    start([&](ErrorCode e, std::size_t n) {
      error = e;
      bytes = n;
    });
    // A context that ran out of work stays stopped; without the restart, the second operation's
    // run() would return at once.
    context.restart();
    context.run();
    return {error, bytes};
  }
};

HttpConnection::HttpConnection(std::uint16_t port) : state_(std::make_unique<State>()) {
  ErrorCode error;
  state_->stream.socket().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), error);
  if (error) throw std::runtime_error("connect: " + error.message());
}

// Defined here, where State is complete, as unique_ptr needs for deleting it.
HttpConnection::~HttpConnection() = default;

void HttpConnection::sendRaw(std::string_view bytes) {
  auto [error, n] = state_->complete(replyLimit, [&](auto done) {
    asio::async_write(state_->stream, asio::buffer(bytes.data(), bytes.size()), std::move(done));
  });
  if (error) throw std::runtime_error("write: " + error.message());
}

HttpReply HttpConnection::readReply(std::chrono::milliseconds limit, bool headRequest) {
  http::response_parser<http::string_body> parser;
  // 64 << 20 is 67108864 bytes; a longer body makes the read fail and throw.
  parser.body_limit(64 << 20);
  // A HEAD reply may declare a length but carries no body; unskipped, the read would wait for one.
  parser.skip(headRequest);
  auto [error, n] = state_->complete(limit, [&](auto done) {
    http::async_read(state_->stream, state_->buffer, parser, std::move(done));
  });
  if (error) throw std::runtime_error("read: " + error.message());
  HttpReply reply;
  const auto& message = parser.get();
  reply.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  reply.body = message.body();
  return reply;
}

HttpReply HttpConnection::exchange(const HttpCall& call, std::chrono::milliseconds limit) {
  std::string text = call.method + " " + call.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : call.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  sendRaw(text);
  return readReply(limit, call.method == "HEAD");
}

bool HttpConnection::closedWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Each read gets only what remains of the one deadline: with a limit of 500 ms, data after 200
    // ms leaves about 300. Under 1 ms truncates to zero and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    char scratch[4096];
    auto [error, n] = state_->complete(left, [&](auto done) {
      state_->stream.async_read_some(asio::buffer(scratch), std::move(done));
    });
    if (error == beast::error::timeout) return false;
    if (error) return true;  // end of stream or reset
  }
}

HttpReply httpCall(std::uint16_t port, const HttpCall& call, std::chrono::milliseconds limit) {
  HttpConnection connection(port);
  return connection.exchange(call, limit);
}

}  // namespace halvek::testing
