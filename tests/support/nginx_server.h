// nginx as a test server (native build only): one process on 127.0.0.1
// serving a folder over TLS with HTTP/2, with nothing tuned but what a
// temporary prefix needs and what a test adds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace halvek::testing {

// The installed nginx program, if any.
std::optional<std::string> nginxProgram();

// Its access log names each request's connection, protocol and status.
// `httpSettings` go into its http block, `serverSettings` into its server block.
class Nginx {
 public:
  Nginx(const std::string& program, const std::filesystem::path& prefix, const std::filesystem::path& root,
        const std::string& httpSettings, const std::string& serverSettings = "");
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return process_.has_value(); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> accessLog() const;
  std::string errorLog() const;

 private:
  std::filesystem::path prefix_;
  std::uint16_t port_ = 0;
  std::optional<platform::Process> process_;
};

}  // namespace halvek::testing
