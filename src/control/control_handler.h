// The one request handler of the control server: the Host and prefix gates,
// the page and its pictures, the action gates, ping, progress, the action
// lock, and the exit action. Every other action goes to the mode's actions.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "control/http_message.h"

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
  std::string userCacheFolder;
};

// A page action other than ping, progress and exit, run while the action lock
// is held: it writes the whole answer and returns when the action is over.
using PageAction = std::function<void(const std::string& route, HttpResponse& response)>;

class ControlHandler {
 public:
  // The lock must outlive the handler; it is only ever tried.
  ControlHandler(ControlValues values, std::mutex& opLock, PageAction action);

  // Safe to call from many connections at once.
  void operator()(HttpResponse& response, const HttpRequest& request) const;

 private:
  void progress(HttpResponse& response) const;

  ControlValues values_;
  std::mutex& opLock_;
  PageAction action_;
};

// The actions of the build's mode: personal mode over the game root, release
// mode over the user cache folder.
PageAction modeActions(const ControlValues& values);

// The path of a request target, without its query, percent-decoded; nothing
// when an escape is malformed.
std::optional<std::string> decodedPath(std::string_view target);

}  // namespace halvek::control
