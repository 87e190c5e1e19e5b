/*
 * Runs an installed nginx as a child process for as long as an Nginx object lives. The constructor
 * writes a configuration into the prefix folder, starts the program on it and waits until the port
 * accepts connections; the log readers later open the files nginx writes in that same folder. A
 * failed start does not throw, so running() has to be checked before url() is of use.
 */
#include "support/nginx_server.h"

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/launcher_process.h"
#include "support/mirror_rule.h"
#include "support/posix/local_ports.h"

namespace halvek::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Process;

std::optional<std::string> nginxProgram() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

Nginx::Nginx(const std::string& program, const fs::path& prefix, const fs::path& root, const std::string& httpSettings,
             const std::string& serverSettings)
    : prefix_(prefix) {
  fs::create_directories(prefix / "temp");
  // A port picked as free can be taken before nginx binds it, so each attempt picks anew and
  // rewrites the configuration. After five failures process_ stays empty.
  for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
    port_ = freePort();
    // This temporary stream closes at the end of the statement, so the file is complete before
    // nginx reads it. With neither daemon nor master process, the child started below is the
    // server itself, and ending it ends nginx.
    std::ofstream(prefix / "nginx.conf")
        << "daemon off;\nmaster_process off;\npid " << (prefix / "nginx.pid").string() << ";\n"
        << "error_log " << (prefix / "error.log").string() << ";\n"
        << (::getuid() == 0 ? "user root;\n" : "") << "events {}\nhttp {\n"
        << "  log_format goaway '$connection $server_protocol $status';\n"
        << "  access_log " << (prefix / "access.log").string() << " goaway;\n"
        << "  client_body_temp_path temp; proxy_temp_path temp; fastcgi_temp_path temp;\n"
        << "  uwsgi_temp_path temp; scgi_temp_path temp;\n"
        << httpSettings << "\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << " ssl http2;\n"
        << "    ssl_certificate " << testServerCertificate() << ";\n"
        << "    ssl_certificate_key " << testServerKey() << ";\n"
        << "    root " << root.string() << ";\n"
        << serverSettings << "\n  }\n}\n";
    auto started = Process::start({.program = program,
                                   .arguments = {"-p", prefix.string(), "-c", (prefix / "nginx.conf").string()},
                                   .standardErrorFile = (prefix / "stderr.txt").string()});
    if (!started) continue;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (accepts(port_)) {
        process_ = std::move(*started);
        break;
      }
      if (started->waitFor(50ms)) break;  // it ended: the port was taken after all
    }
    if (!process_) started->terminate();
  }
}
Nginx::~Nginx() {
  // Empty when no attempt succeeded. Terminating comes first, because wait() alone would block on
  // a server that does not end by itself.
  if (process_) {
    process_->terminate();
    process_->wait();
  }
}

// Reads the file anew on each call; a missing file gives an empty list. nginx logs a request when
// it ends, so a line can appear slightly after its answer.
std::vector<std::string> Nginx::accessLog() const {
  std::ifstream in(prefix_ / "access.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Nginx::errorLog() const { return readFile(prefix_ / "error.log"); }

}  // namespace halvek::testing
