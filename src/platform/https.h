// The HTTPS client: libcurl natively, WinHTTP on Windows, behind one interface.
// A transport holds the connection pool and is shared by every request; each
// answer's body is pulled by the caller in chunks and closed when it goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace halvek::platform {

struct TransportOptions {
  std::chrono::seconds tlsHandshakeLimit{20};
  int idleConnections = 32;         // kept in total
  int idleConnectionsPerHost = 16;  // kept per host
  std::chrono::seconds idleConnectionTimeout{90};
  // A request that receives no byte for this long ends with the transport's
  // timeout error, whatever is left of its whole-exchange limit.
  std::chrono::seconds stallLimit{60};
  std::string extraTrustFile;  // PEM certificates trusted beside the system roots (test kit)
};

// The body of an answer: read until 0 (the end). Destroying it closes it.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Covers connecting, sending, the response headers and reading the body.
  std::chrono::seconds wholeExchangeLimit{3600};
  // Asks for the body without content encoding ("Accept-Encoding: identity")
  // and hands over one encoded all the same as it came, undecoded: for a file
  // that is compressed already and proven by its digest, where a decoded body
  // could grow far beyond what came over the wire.
  bool identityEncoding = false;
};

struct HttpAnswer {
  int status = 0;
  std::optional<std::uint64_t> contentLength;  // as the server declared it
  std::string contentRange;                    // the Content-Range value, empty when none
  bool gzipDecoded = false;  // the body came gzip-encoded: its bytes are proven only at its end
  std::unique_ptr<HttpBody> body;  // plain bytes, gzip already decoded; as sent for identityEncoding
};

// Why there is no answer: the request could not be built at all, or it was
// sent and nothing usable came back (resolution, connection, TLS, proxy, limit).
struct HttpFailure {
  enum class Kind { invalidRequest, noAnswer } kind;
  std::string message;
};

// A request sent ahead of the get() that will want its answer, so that many
// are in flight while the callers are still busy with earlier ones: a get()
// of the same URL and headers takes it over (under way, or its answer held)
// in place of sending its own. The answer's body is held in memory up to the
// limit given; one that grows beyond it is dropped, and the get() then sends
// the request itself. Destroying the ticket drops a request no get() took;
// a ticket goes before its transport.
class AheadTicket {
 public:
  AheadTicket() = default;
  AheadTicket(AheadTicket&& other) noexcept;
  AheadTicket& operator=(AheadTicket&& other) noexcept;
  ~AheadTicket();

  struct Entry;

 private:
  friend class HttpsTransport;
  explicit AheadTicket(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

// Shared by every task that fetches (the sync's workers at once): get() may
// be called from many threads; the pool of connections is the transport's own.
class HttpsTransport {
 public:
  // Reads the proxy variables once, here.
  explicit HttpsTransport(TransportOptions options);
  ~HttpsTransport();
  HttpsTransport(const HttpsTransport&) = delete;
  HttpsTransport& operator=(const HttpsTransport&) = delete;

  // GET without a body; redirects are never followed, a 3xx is the answer.
  // Safe to call from many threads at once.
  std::expected<HttpAnswer, HttpFailure> get(const HttpRequest& request);

  // Sends the request now, for a later get() of the same request to take
  // over. How many go out at once is the transport's to say: on HTTP/2 the
  // streams of one connection (up to maxStreamsPerConnection), on HTTP/1.1 at
  // most maxConnectionsPerHost connections to a host, each request waiting
  // for a free one; never pipelined.
  AheadTicket sendAhead(const HttpRequest& request, std::size_t bodyLimit);

  // Requests in flight to one host, counting those sent ahead.
  static constexpr int maxConnectionsPerHost = 8;
  static constexpr int maxStreamsPerConnection = 100;

  struct Pool;

 private:
  std::unique_ptr<Pool> pool_;
};

}  // namespace halvek::platform
