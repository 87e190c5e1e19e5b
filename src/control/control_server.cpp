#include "control/control_server.h"

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <thread>

namespace halvek::control {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Every connection has a context of its own, driven by its own thread, so the
// time limits work through Beast's stream timer while the handler may block
// that thread for as long as it likes.
struct Connection {
  asio::io_context context{1};
  beast::tcp_stream stream{context};
  beast::flat_buffer buffer;
};

struct Outcome {
  ErrorCode error;
  std::size_t bytes = 0;
};

// Starts one asynchronous operation and runs the connection's context until it
// and its timer are done.
template <class Start>
Outcome complete(asio::io_context& context, Start&& start) {
  Outcome outcome;
  start([&outcome](ErrorCode error, std::size_t bytes) { outcome = {error, bytes}; });
  context.restart();
  context.run();
  return outcome;
}

HttpRequest requestOf(const http::request<http::empty_body>& message) {
  HttpRequest request{std::string(message.method_string()), std::string(message.target()), {}};
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

http::response<http::string_body> answerOf(HttpResponse&& response, bool keepAlive) {
  http::response<http::string_body> answer;
  answer.version(11);
  answer.result(static_cast<unsigned>(response.status));
  for (auto& [name, value] : response.headers) answer.insert(name, value);
  answer.body() = std::move(response.body);
  answer.keep_alive(keepAlive);
  const bool bodiless = response.status / 100 == 1 || response.status == 204 || response.status == 304;
  // These statuses carry no body and no length at all.
  if (!bodiless) answer.prepare_payload();
  return answer;
}

// Half-closes and lets the peer read the last answer before the socket goes,
// so that unread request bytes do not turn the close into a reset.
void closeGently(Connection& connection) {
  ErrorCode ignored;
  connection.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection.stream.expires_after(std::chrono::milliseconds(500));
  for (;;) {
    auto read = complete(connection.context, [&](auto done) {
      connection.stream.async_read_some(connection.buffer.prepare(4096), std::move(done));
    });
    if (read.error) break;
    connection.buffer.clear();
  }
}

void exchange(Connection& connection, const RequestHandler& handler, const ServerLimits& limits) {
  auto& stream = connection.stream;
  for (bool first = true;; first = false) {
    if (!first && connection.buffer.size() == 0) {
      // Idle: wait for the next request to begin.
      stream.expires_after(limits.idle);
      auto read = complete(connection.context, [&](auto done) {
        stream.async_read_some(connection.buffer.prepare(4096), std::move(done));
      });
      if (read.error) return;
      connection.buffer.commit(read.bytes);
    }

    // The body, if any, is never read: the parser stops after the header.
    http::request_parser<http::empty_body> parser;
    stream.expires_after(limits.headerRead);
    auto header = complete(connection.context, [&](auto done) {
      http::async_read_header(stream, connection.buffer, parser, std::move(done));
    });
    if (header.error) return;
    stream.expires_never();

    const auto& message = parser.get();
    HttpResponse response;
    handler(response, requestOf(message));

    // A body left unread would be taken for the next request.
    const bool keepAlive = message.keep_alive() && parser.is_done();
    auto answer = answerOf(std::move(response), keepAlive);
    http::response_serializer<http::string_body> serializer{answer};
    auto written = complete(connection.context, [&](auto done) {
      if (message.method() == http::verb::head) {
        http::async_write_header(stream, serializer, std::move(done));
      } else {
        http::async_write(stream, serializer, std::move(done));
      }
    });
    if (written.error) return;
    if (!keepAlive) return closeGently(connection);
  }
}

void serveConnection(std::unique_ptr<Connection> connection, std::shared_ptr<const RequestHandler> handler,
                     ServerLimits limits) {
  try {
    exchange(*connection, *handler, limits);
  } catch (const std::exception&) {
    // Whatever failed, this connection ends here; the others carry on.
  }
}

// Accept failures that pass: a connection that went before it was taken, or
// a shortage that frees itself.
bool passing(const ErrorCode& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == asio::error::interrupted || error == asio::error::try_again ||
         error == asio::error::would_block || error == asio::error::no_descriptors ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory ||
         error == asio::error::timed_out ||
         error == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

struct ControlListener::State {
  asio::io_context context{1};  // the acceptor's; it only accepts synchronously
  tcp::acceptor acceptor{context};
};

ControlListener::ControlListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
ControlListener::ControlListener(ControlListener&&) noexcept = default;
ControlListener& ControlListener::operator=(ControlListener&&) noexcept = default;
ControlListener::~ControlListener() = default;

Result<ControlListener> ControlListener::open() {
  try {
    auto state = std::make_unique<State>();
    ErrorCode error;
    state->acceptor.open(tcp::v4(), error);
    if (!error) state->acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), error);
    if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail("listen on 127.0.0.1: " + error.message());
    return ControlListener(std::move(state));
  } catch (const std::exception& problem) {
    return fail(std::string("listen on 127.0.0.1: ") + problem.what());
  }
}

std::uint16_t ControlListener::port() const {
  ErrorCode ignored;
  return state_->acceptor.local_endpoint(ignored).port();
}

std::string ControlListener::address() const {
  ErrorCode ignored;
  const tcp::endpoint local = state_->acceptor.local_endpoint(ignored);
  return local.address().to_string() + ":" + std::to_string(local.port());
}

Error ControlListener::serve(RequestHandler handler, ServerLimits limits) {
  auto shared = std::make_shared<const RequestHandler>(std::move(handler));
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    try {
      auto connection = std::make_unique<Connection>();
      ErrorCode error;
      state_->acceptor.accept(connection->stream.socket(), error);
      if (error) {
        if (!passing(error)) return Error{"accept: " + error.message()};
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
        continue;
      }
      pause = std::chrono::milliseconds(5);
      // Should the thread not start, the connection closes as its owner goes.
      std::thread(serveConnection, std::move(connection), shared, limits).detach();
    } catch (const std::exception&) {
      // Out of threads or memory for this one connection: the next may fare better.
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
  }
}

}  // namespace halvek::control
