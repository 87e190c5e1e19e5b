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
#include "support/mirror_rule.h"
#include "support/mirror_suite.h"
#include "support/nginx_server.h"

namespace halvek::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Nginx;
using testing::nginxProgram;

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
