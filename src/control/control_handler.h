// The one request handler of the control server: the Host and prefix gates,
// the page and its pictures, the action gates, ping, progress, the running
// action's state, the action lock, and the exit action. Every other action goes to the mode's actions.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "control/http_message.h"
#include "control/progress.h"
#include "control/session_state.h"

namespace halvek::control {

inline constexpr std::string_view notFoundText = "404 page not found";
inline constexpr std::string_view deniedText = "Denied";
inline constexpr std::string_view busyText = "Операция уже выполняется";
inline constexpr std::string_view closedText = "Закрыто";

// What the handler is made over, fixed before serving begins.
struct ControlValues {
  std::string listenerAddress;  // "127.0.0.1:" and the decimal port
  std::string controlPrefix;    // "/", 48 lower-case hex digits, "/"
  std::string baseURL;          // "http://" and the listener address
  std::string gameRoot;         // empty in release mode
  bool personal = false;        // the build's mode: the page hides its release footer
};

// The page actions other than ping, progress and exit: the launcher's modes
// implement them over the subsystems they drive.
class PageActions {
 public:
  virtual ~PageActions() = default;
  // Runs on the request's own task while the action lock is held; writes the
  // whole answer and returns when the action is over.
  virtual void run(const std::string& route, HttpResponse& response) = 0;
};

// What the handler reads and writes of the process: the session (lastSeen on
// every request, the window on exit), the progress record it reports, and the
// action lock, which is only ever tried. All of it outlives the handler.
struct ControlContext {
  SessionState& session;
  const ProgressState& progress;
  std::mutex& operationLock;
  PageActions& actions;
};

class ControlHandler {
 public:
  ControlHandler(ControlValues values, ControlContext context);

  // Safe to call from many connections at once.
  void operator()(HttpResponse& response, const HttpRequest& request) const;

 private:
  void progress(HttpResponse& response) const;
  // Whether a page action runs, and the answer of the last one once none
  // does: {"busy":true}, or {"busy":false} with "code" and "text" of it.
  void action(HttpResponse& response) const;

  const ControlValues values_;
  const ControlContext context_;
};

// The path of a request target, without its query, percent-decoded; nothing
// when an escape is malformed.
std::optional<std::string> decodedPath(std::string_view target);

}  // namespace halvek::control
