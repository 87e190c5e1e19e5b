// An HTTPS file server on 127.0.0.1 that plays a mirror, with the test CA's
// server certificate: serves the files below its root and answers each path
// as the test's rules say. Native build only (OpenSSL); the Windows tests use
// the same server as a native program through MirrorProcess.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/mirror_rule.h"

namespace halvek::testing {

struct HttpsMirrorOptions {
  std::uint16_t port = 0;  // 0: a free port chosen by the system
  // The mirror program's files. Rules: read at the start and again whenever
  // the file's text has changed, replacing all rules; a text that does not
  // parse is reported on standard error and the rules stay as they were.
  // Request log: one JSON line per request, written before it is answered.
  std::filesystem::path rulesFile;
  std::filesystem::path requestLog;
  // A link's delay: every byte held this long each way, as the mirror plays
  // it: the TLS handshake and every answer a round trip (twice this) late.
  std::chrono::milliseconds linkDelay{0};
};

class HttpsMirror {
 public:
  // URL path "/a/b" is served from root/a/b, so root/client/... and
  // root/updates/... hold a mirror's two folders. Throws std::runtime_error
  // when it cannot listen, load the certificate or read the rules file.
  explicit HttpsMirror(std::filesystem::path root, HttpsMirrorOptions options = {});
  ~HttpsMirror();  // closes every connection
  HttpsMirror(const HttpsMirror&) = delete;
  HttpsMirror& operator=(const HttpsMirror&) = delete;

  std::uint16_t port() const;
  const std::filesystem::path& root() const;
  // "https://127.0.0.1:PORT" followed by the path ("/client/…").
  std::string url(std::string_view path) const;
  std::string base() const;         // url("/client/"), a mirror base
  std::string updatesBase() const;  // url("/updates/"), its sibling

  // Rules may change at any time; a request uses the rule in force when it arrived.
  void setRule(const std::string& path, MirrorRule rule);
  void clearRule(std::string_view path);
  void setRules(MirrorRules rules);  // replaces all

  // Requests that arrived, in order of arrival; by path, the query ignored.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;
  std::size_t requestCount(std::string_view path) const;
  void clearRequests();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace halvek::testing
