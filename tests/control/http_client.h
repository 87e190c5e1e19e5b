// A small HTTP/1.1 client for the control server tests: requests are sent
// exactly as written (Host included, or left out), answers are read whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvek::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpCall {
  std::string method = "GET";
  std::string target;
  Headers headers;  // sent as they are, in order; nothing is added
};

struct HttpReply {
  int status = 0;
  Headers headers;
  std::string body;

  // The first value, the name matched without regard to case; empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

inline constexpr std::chrono::seconds replyLimit{60};

// One connection to 127.0.0.1:port. Failures throw std::runtime_error.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  HttpReply exchange(const HttpCall& call, std::chrono::milliseconds limit = replyLimit);
  void sendRaw(std::string_view bytes);
  HttpReply readReply(std::chrono::milliseconds limit = replyLimit, bool headRequest = false);
  // True when the server ends the connection within the limit; whatever it
  // sends before that is dropped.
  bool closedWithin(std::chrono::milliseconds limit);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// One request on a connection of its own.
HttpReply httpCall(std::uint16_t port, const HttpCall& call, std::chrono::milliseconds limit = replyLimit);

}  // namespace halvek::testing
