// The control server's request handling from raw bytes: request heads parsed
// as the server parses them (Boost.Beast, header only, one after another on a
// kept-alive connection), each handed to the real handler. An action is
// reached only by a request that passes every gate.
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/assets.h"
#include "control/control_handler.h"
#include "control/progress.h"
#include "control/session_state.h"
#include "fuzz_input.h"

namespace {

namespace http = boost::beast::http;
namespace control = halvek::control;
using halvek::fuzz::require;

const std::string listener = "127.0.0.1:4321";
const std::string origin = "http://127.0.0.1:4321";
const std::string prefix = "/0123456789abcdef0123456789abcdef0123456789abcdef/";

// Records which routes reached it; answers like a quick action.
struct RecordingActions final : control::PageActions {
  std::vector<std::string> reached;
  void run(const std::string& route, control::HttpResponse& response) override {
    reached.push_back(route);
    control::textAnswer(response, "ok");
  }
};

// As the server hands a parsed head to the handler.
control::HttpRequest requestOf(const http::request<http::empty_body>& message) {
  control::HttpRequest request{std::string(message.method_string()), std::string(message.target()), {}};
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

// The gates, stated from the outside: the address, the secret prefix, then
// POST from the page's own origin with the marker.
bool passesEveryGate(const control::HttpRequest& request, const std::string& route) {
  const std::optional<std::string> path = control::decodedPath(request.target);
  return request.header("Host") == listener && path && path->starts_with(prefix) &&
         path->substr(prefix.size()) == route && request.method == "POST" && request.header("Origin") == origin &&
         request.header("X-Halvek") == control::markerValue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  control::SessionState session;
  control::ProgressState progress;
  std::mutex operationLock;
  RecordingActions actions;
  const control::ControlHandler handler({listener, prefix, origin, "/games/QARN Halvek", true},
                                        {session, progress, operationLock, actions});

  boost::asio::const_buffer rest(data, size);
  for (int requests = 0; requests < 8 && rest.size() > 0; ++requests) {
    http::request_parser<http::empty_body> parser;
    boost::beast::error_code error;
    while (!parser.is_header_done()) {
      const std::size_t used = parser.put(rest, error);
      rest += used;
      if (error || used == 0) break;
    }
    // An incomplete head waits for bytes that never come; a bad one closes the connection.
    if (error || !parser.is_header_done()) return 0;
    const auto& message = parser.get();
    const bool keepAlive = message.keep_alive() && parser.is_done();
    const control::HttpRequest request = requestOf(message);

    // The exit action ends the process a second later: it is tried with the
    // action lock held, which lets it through every gate up to the lock alone.
    const std::optional<std::string> path = control::decodedPath(request.target);
    const bool exit = path && *path == prefix + "exit";
    std::unique_lock held(operationLock, std::defer_lock);
    if (exit) held.lock();

    const std::size_t before = actions.reached.size();
    control::HttpResponse response;
    handler(response, request);
    require(response.header("Cache-Control") == "no-store", "every answer is not cached");
    if (actions.reached.size() != before) {
      require(actions.reached.size() == before + 1, "one action a request");
      const std::string& route = actions.reached.back();
      require(passesEveryGate(request, route), "an action only behind every gate");
      require(route != "" && route != "icon" && route != "art" && route != "ping" && route != "progress" &&
                  route != "exit",
              "the handler's own routes never reach the actions");
    } else if (response.status == 200 || response.status == 204) {
      require(request.header("Host") == listener && path && path->starts_with(prefix), "answered behind the gates");
    }
    if (response.admitted) {
      require(request.header("Host") == listener && path && path->starts_with(prefix), "admitted behind the gates");
      require(response.status != 403 && response.status != 404, "a refusal is never admitted");
    }
    if (exit && response.status != 404 && response.status != 403) {
      require(response.status == 409, "exit while an action runs is refused");
    }
    if (!keepAlive) break;
  }
  return 0;
}
