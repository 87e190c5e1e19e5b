// The native transport against a real nginx with its default settings over
// HTTP/2: nginx ends a connection with GOAWAY after 1,000 requests
// (keepalive_requests), and a request sent on it just then was never
// processed. Many concurrent requests run into that several times; every one
// of them must still be answered. (The test mirror speaks HTTP/1.1 only.)
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/https.h"
#include "platform/process.h"
#include "support/launcher_process.h"
#include "support/posix/local_ports.h"
#include "support/mirror_rule.h"
#include "support/mirror_suite.h"

namespace halvek::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::accepts;
using testing::freePort;

std::optional<std::string> nginxProgram() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return std::nullopt;
}


// One nginx process on 127.0.0.1 serving a folder over TLS with HTTP/2, with
// nothing tuned but what a temporary prefix needs; its access log names each
// request's connection and protocol. `httpSettings` go into its http block.
class Nginx {
 public:
  Nginx(const std::string& program, const fs::path& prefix, const fs::path& root, const std::string& httpSettings)
      : prefix_(prefix) {
    fs::create_directories(prefix / "temp");
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
      port_ = freePort();
      std::ofstream(prefix / "nginx.conf")
          << "daemon off;\nmaster_process off;\npid " << (prefix / "nginx.pid").string() << ";\n"
          << "error_log " << (prefix / "error.log").string() << ";\n"
          << (::getuid() == 0 ? "user root;\n" : "") << "events {}\nhttp {\n"
          << "  log_format goaway '$connection $server_protocol $status';\n"
          << "  access_log " << (prefix / "access.log").string() << " goaway;\n"
          << "  client_body_temp_path temp; proxy_temp_path temp; fastcgi_temp_path temp;\n"
          << "  uwsgi_temp_path temp; scgi_temp_path temp;\n" << httpSettings << "\n"
          << "  server {\n    listen 127.0.0.1:" << port_ << " ssl http2;\n"
          << "    ssl_certificate " << testing::testServerCertificate() << ";\n"
          << "    ssl_certificate_key " << testing::testServerKey() << ";\n"
          << "    root " << root.string() << ";\n  }\n}\n";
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
  ~Nginx() {
    if (process_) {
      process_->terminate();
      process_->wait();
    }
  }

  bool running() const { return process_.has_value(); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> accessLog() const {
    std::ifstream in(prefix_ / "access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string errorLog() const { return testing::readFile(prefix_ / "error.log"); }

 private:
  fs::path prefix_;
  std::uint16_t port_ = 0;
  std::optional<Process> process_;
};

// nginx as it ships, and the same ending its connections after a few requests,
// which a large sync meets just as well, only later.
TEST(NginxGoaway, EveryRequestIsAnsweredAcrossTheConnectionsThatNginxEnds) {
  auto program = nginxProgram();
  if (!program) GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)";
  struct Case {
    const char* name;
    const char* httpSettings;
    int each;  // requests of each of the eight threads
    std::size_t connectionsAtLeast;
  };
  const Case cases[] = {{"defaults", "", 600, 4},
                         {"after 7 requests", "keepalive_requests 7;", 600, 100},
                         {"after each request", "keepalive_requests 1;", 100, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder folder;
    fs::create_directories(folder.path() / "www" / "client");
    std::ofstream(folder.path() / "www" / "client" / "small") << "small object";
    Nginx nginx(*program, folder.path() / "nginx", folder.path() / "www", c.httpSettings);
    ASSERT_TRUE(nginx.running()) << nginx.errorLog();

    // Eight at a time, as the sync's workers ask; with the defaults past
    // nginx's 1,000 requests on a connection several times over.
    constexpr int threads = 8;
    const int each = c.each;
    HttpsTransport transport(testing::testTransport());
    std::atomic<int> answered{0};
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
      workers.emplace_back([&, w] {
        for (int i = 0; i < each; ++i) {
          auto answer = transport.get({.url = nginx.url("/client/small"), .wholeExchangeLimit = 60s});
          if (!answer) {
            failures[w] = answer.error().message;
            return;
          }
          // Read as a download does: up to the declared length, then closed,
          // which may be before curl has seen the stream end.
          std::string body;
          std::uint8_t buffer[256];
          while (body.size() < answer->contentLength.value_or(sizeof buffer)) {
            auto n = answer->body->read(buffer);
            if (!n || *n == 0) break;
            body.append(reinterpret_cast<char*>(buffer), *n);
          }
          if (answer->status == 200 && body == "small object") ++answered;
        }
      });
    }
    for (auto& worker : workers) worker.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(answered, threads * each);

    // The requests went over HTTP/2, on many connections: nginx did end them.
    std::set<std::string> connections;
    for (const auto& line : nginx.accessLog()) {
      std::istringstream fields(line);
      std::string connection, protocol;
      fields >> connection >> protocol;
      EXPECT_EQ(protocol, "HTTP/2.0") << line;
      connections.insert(connection);
    }
    EXPECT_GE(connections.size(), c.connectionsAtLeast);
  }
}

}  // namespace
}  // namespace halvek::platform
