// The loopback HTTP/1.1 server of the control page. A few threads drive every
// connection asynchronously; each request's handler runs on a handler thread
// taken for it alone, since an action may hold its request open for as long
// as a game runs.
// Reading a header, waiting idle and writing an answer are limited in time;
// the handler is not. Open connections are capped, so that no local process
// can take every thread or descriptor and starve the page.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/http_message.h"
#include "base/result.h"

namespace halvek::control {

// Called on a handler thread taken for this request alone, for many requests
// at once.
using RequestHandler = std::function<void(HttpResponse& response, const HttpRequest& request)>;

struct ServerLimits {
  // For the whole header of a request, from its first byte (from the
  // connection's start for its first request).
  std::chrono::milliseconds headerRead = std::chrono::seconds(5);
  // For the next request to begin on a kept-alive connection, and for each
  // answer to be taken by the peer.
  std::chrono::milliseconds idle = std::chrono::seconds(20);
  // Open connections at most. A new one beyond it closes the connection that
  // has waited longest without a request running, taken first from those
  // whose requests never passed the gates (HttpResponse::admitted); when
  // every one has a request running, the new one is closed instead.
  std::size_t connections = 64;
};

// Owned by the serving task; serve() runs the connections on a small pool of
// threads of its own and the handlers on threads reused from request to
// request, at most one for each open connection.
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

  // Serves until accepting fails for good, or no thread of the pool can be
  // started; returns only that error.
  Error serve(RequestHandler handler, ServerLimits limits = {});

  struct State;

 private:
  explicit ControlListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace halvek::control
