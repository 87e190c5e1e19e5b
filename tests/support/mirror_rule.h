// What a test mirror is told to do with one path, and what it saw. Shared by
// the in-process mirror (native) and the mirror program that both builds start.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace halvek::testing {

// How the mirror answers a GET of one path. The default rule is what a plain
// file server does: the file below the root with its length, 404 when missing.
struct MirrorRule {
  // With 200 the body is `body` when set, else the file; with any other
  // status it is `body` or nothing.
  int status = 200;
  std::optional<std::string> body;
  std::string location;                 // sent as Location when not empty
  std::chrono::milliseconds delay{0};   // wait after the request, before the answer
  // Hold every answer until this many requests have been in flight at once (or
  // a minute has passed), so that a client keeping that many in flight shows it
  // however slowly its requests come.
  int holdUntilInFlight = 0;
  bool hangUp = false;                  // after the delay, close the connection without an answer
  bool gzip = false;                    // gzip the body, if the request accepts gzip
  bool gzipUnasked = false;             // gzip the body even when the request does not accept gzip
  bool declareLength = true;            // Content-Length; false: chunked, no length given
  // Send only the first bytes of the body (after gzip). With a declared length
  // the connection is then closed, the answer left short of its length; without
  // one the body ends properly after these bytes.
  std::optional<std::uint64_t> cutAfter;
  std::chrono::milliseconds holdAfterCut{0};  // keep the connection silent this long before that end
  // Sent as Content-Length in place of the body's own length when not empty;
  // the connection is closed after the body.
  std::string contentLength;
  std::chrono::milliseconds trickle{0};  // send the body one byte at a time, this long apart
  // End the connection with a TCP reset instead of an answer or an orderly
  // close: after the delay when nothing is cut, else after the cut bytes.
  bool reset = false;
  // The byte at this offset of the body (after gzip) is changed; the length
  // stays, so only the content check can tell.
  std::optional<std::uint64_t> corruptAt;
  // With a positive count, only that many first requests of the path get this
  // rule; the ones after are answered as a plain file server does. The count
  // starts again whenever the rules are replaced.
  int failFirst = 0;
  // With a positive count, a kept-alive connection that has carried that many
  // requests is closed, without an answer, as the next one arrives on it: a
  // server that ends its connections after so many requests (nginx's
  // keepalive_requests) and a client that sent one more just as it did.
  int keepAliveRequests = 0;
  // How a request with "Range: bytes=A-" or "bytes=A-B" is answered when the
  // answer would be a 200 of plain bytes: "honour" as a static file server
  // does (206 with the bytes asked, a closed range cut at the end, 416 from
  // the end on), "ignore" (200 with the whole), "416", or "elsewhere" (a 206
  // whose Content-Range and body start one byte later).
  std::string range = "honour";
  // The rule is for requests with a Range header only; the others are
  // answered as a plain file server does (and do not count for failFirst).
  bool rangesOnly = false;
};

// Rules by exact URL path ("/client/o/…", without a query). The path "*"
// applies to every path without a rule of its own.
using MirrorRules = std::map<std::string, MirrorRule, std::less<>>;
inline constexpr std::string_view anyPath = "*";

const MirrorRule* findRule(const MirrorRules& rules, std::string_view path);

// The URL path of a request target: what comes before any "?".
inline std::string_view targetPath(std::string_view target) {
  return target.substr(0, target.find('?'));
}

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  bool gzipped = false;  // the answer to it is gzip-encoded
  int connection = 0;    // the connection it came on, numbered from 1 in order of acceptance
  bool resumedSession = false;  // that connection's TLS handshake resumed an earlier session
  int inFlight = 0;      // requests being answered when it arrived, itself included

  // The first value of a header, the name compared without regard to case;
  // empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  bool acceptsGzip() const;  // Accept-Encoding lists gzip with a weight above 0
};

// The certificates that the configure step made for the test mirrors, shared
// by both builds (Z:\… under wine). The CA file is what HALVEK_CA_FILE names
// for the native test kit; the Windows build trusts the same CA through the
// wine prefix's machine root store instead.
std::string testCaCertificate();
std::string testServerCertificate();
std::string testServerKey();

// The text forms the mirror program reads and writes: a JSON list of rules,
// each with its "path"; one JSON object per line for each request seen.
std::string rulesToJson(const MirrorRules& rules);
Result<MirrorRules> rulesFromJson(std::string_view text);
std::string requestToJsonLine(const RecordedRequest& request);
Result<RecordedRequest> requestFromJsonLine(std::string_view line);

}  // namespace halvek::testing
