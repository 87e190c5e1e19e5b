// A request as the control handler sees it and the answer it builds, free of
// any HTTP library so that the handler and the actions stay portable and quick
// to compile; the control server translates both ways.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvek::control {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as received, case kept
  std::string target;  // as received: path, possibly percent-encoded, and query
  HeaderList headers;  // as received, in order

  // The first value of a header, the name matched without regard to ASCII case;
  // empty when absent.
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  // The request passed the page's gates: the server spares its connection
  // while connections that never did are there to close instead.
  bool admitted = false;

  // Replaces every earlier value of the header.
  void setHeader(std::string_view name, std::string value);
  void removeHeader(std::string_view name);
  std::string header(std::string_view name) const;
};

// The answer forms of the control protocol.
inline constexpr std::string_view plainText = "text/plain; charset=utf-8";

// The status, plain text with nosniff, no length from earlier steps, the
// message and one line feed.
void errorAnswer(HttpResponse& response, int status, std::string_view message);
// Plain text exactly as given.
void textAnswer(HttpResponse& response, std::string_view text, int status = 200);
// 204 with neither body nor content type.
void emptyAnswer(HttpResponse& response);

}  // namespace halvek::control
