// The loopback HTTP/1.1 server of the control page: one thread per
// connection, a time limit for reading a request's header and for an idle
// kept-alive connection, and no other limit, so that an action may hold its
// request open for as long as a game runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/http_message.h"
#include "base/result.h"

namespace halvek::control {

// Called on the connection's own thread, for many connections at once.
using RequestHandler = std::function<void(HttpResponse& response, const HttpRequest& request)>;

struct ServerLimits {
  // For the whole header of a request, from its first byte (from the
  // connection's start for its first request).
  std::chrono::milliseconds headerRead = std::chrono::seconds(5);
  // For the next request to begin on a kept-alive connection.
  std::chrono::milliseconds idle = std::chrono::seconds(20);
};

// Owned by the serving task; serve() gives each connection a task of its own,
// which owns that connection and calls the handler on it.
class ControlListener {
 public:
  // Listens on 127.0.0.1 at a port that the system chooses.
  static Result<ControlListener> open();

  ControlListener(ControlListener&&) noexcept;
  ControlListener& operator=(ControlListener&&) noexcept;
  ~ControlListener();

  // The local address as text: "127.0.0.1:" and the decimal port.
  std::string address() const;
  std::uint16_t port() const;

  // Serves until accepting fails for good; returns only that error.
  Error serve(RequestHandler handler, ServerLimits limits = {});

  struct State;

 private:
  explicit ControlListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace halvek::control
