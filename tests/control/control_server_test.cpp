// The control server's own rules, in process with short time limits (or, where
// a close must be the rule's and not a limit's, with limits beyond any wait): the
// header limit covers the whole header, an idle kept-alive connection is
// closed, nothing else is limited, connections do not wait for each other, and
// a request body is never taken for the next request.
#include "control/control_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "http_client.h"

namespace halvek::control {
namespace {

using namespace std::chrono_literals;
using testing::HttpCall;
using testing::HttpConnection;
using testing::HttpReply;

constexpr ServerLimits shortLimits{.headerRead = 400ms, .idle = 800ms};
// Beyond any wait of these tests: nothing seen on this server is a time limit's.
constexpr ServerLimits patientLimits{.headerRead = 30min, .idle = 30min};
// How long a test waits for the server to act: it only turns a hang into a failure.
constexpr auto outerLimit = 5min;

// One server of each kind for the whole program: serving never returns, so it stays.
struct TestServer {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> targets;
  bool slowReleased = false;
  std::uint16_t port = 0;
  std::string address;

  explicit TestServer(ServerLimits limits) {
    auto listener = ControlListener::open();
    if (!listener) throw std::runtime_error(listener.error().message);
    port = listener->port();
    address = listener->address();
    auto* kept = new ControlListener(std::move(*listener));
    std::thread([this, kept, limits] {
      (void)kept->serve([this](HttpResponse& response, const HttpRequest& request) { answer(response, request); },
                        limits);
    }).detach();
  }

  void answer(HttpResponse& response, const HttpRequest& request) {
    {
      std::lock_guard lock(mutex);
      targets.push_back(request.target);
      changed.notify_all();
    }
    if (request.target == "/slow") {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, outerLimit, [this] { return slowReleased; });
    }
    if (request.target == "/empty") return emptyAnswer(response);
    textAnswer(response, request.method + " " + request.target);
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return targets;
  }
  bool awaitSeen(const std::string& target) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, outerLimit, [&] { return std::ranges::find(targets, target) != targets.end(); });
  }
  void releaseSlow() {
    std::lock_guard lock(mutex);
    slowReleased = true;
    changed.notify_all();
  }
};

TestServer& server() {
  static TestServer* instance = new TestServer(shortLimits);
  return *instance;
}

TestServer& patientServer() {
  static TestServer* instance = new TestServer(patientLimits);
  return *instance;
}

HttpCall get(const std::string& target) { return {.method = "GET", .target = target, .headers = {{"Host", "x"}}}; }

TEST(ControlServer, ListensOnTheLoopbackAtAPortOfTheSystemsChoice) {
  EXPECT_NE(server().port, 0);
  EXPECT_EQ(server().address, "127.0.0.1:" + std::to_string(server().port));
  auto other = ControlListener::open();
  ASSERT_TRUE(other);
  EXPECT_NE(other->port(), server().port);
}

TEST(ControlServer, TheProductsLimits) {
  const ServerLimits product;
  EXPECT_EQ(product.headerRead, 5s);
  EXPECT_EQ(product.idle, 20s);
  EXPECT_EQ(product.connections, 64u);
}

TEST(ControlServer, TheHeaderLimitCoversTheWholeHeaderNotEachRead) {
  const auto from = std::chrono::steady_clock::now();
  HttpConnection connection(server().port);
  connection.sendRaw("GET /trickle HTTP/1.1\r\nHost: x\r\n");
  // Each byte comes well within the limit, the header as a whole never does.
  // Nothing is read: once the server has closed its end, a byte sent comes
  // back as a reset, and the next send fails.
  const auto giveUp = from + outerLimit;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(100ms);
    try {
      connection.sendRaw("X");
    } catch (const std::exception&) {
      closed = true;
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(std::chrono::steady_clock::now() - from, shortLimits.headerRead);

  HttpConnection silent(server().port);
  EXPECT_TRUE(silent.closedWithin(outerLimit));
  for (const auto& target : server().seen()) EXPECT_NE(target, "/trickle");
}

TEST(ControlServer, AnIdleKeptAliveConnectionIsClosedAfterTheIdleLimit) {
  {
    HttpConnection patient(patientServer().port);
    EXPECT_EQ(patient.exchange(get("/one")).body, "GET /one");
    std::this_thread::sleep_for(1s);  // idle, but within the limit
    EXPECT_EQ(patient.exchange(get("/two")).body, "GET /two");
  }
  HttpConnection connection(server().port);
  const auto idleFrom = std::chrono::steady_clock::now();  // before the answer that starts the idle time
  EXPECT_EQ(connection.exchange(get("/one")).body, "GET /one");
  EXPECT_TRUE(connection.closedWithin(outerLimit));
  EXPECT_GE(std::chrono::steady_clock::now() - idleFrom, shortLimits.idle);
}

TEST(ControlServer, AHandlerThatTakesLongerThanEveryLimitStillAnswersAndBlocksNoOtherConnection) {
  auto slow = std::async(std::launch::async, [] { return testing::httpCall(server().port, get("/slow")); });
  ASSERT_TRUE(server().awaitSeen("/slow"));
  const auto slowFrom = std::chrono::steady_clock::now();
  EXPECT_EQ(testing::httpCall(server().port, get("/quick")).body, "GET /quick");
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  // Held past both limits before it may answer.
  std::this_thread::sleep_until(slowFrom + 2 * (shortLimits.headerRead + shortLimits.idle));
  server().releaseSlow();
  HttpReply reply = slow.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "GET /slow");
}

TEST(ControlServer, ARequestBodyIsNeverReadNorTakenForTheNextRequest) {
  HttpConnection connection(patientServer().port);
  connection.sendRaw(
      "POST /carrier HTTP/1.1\r\nHost: x\r\nContent-Length: 33\r\n\r\n"
      "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(connection.readReply().body, "POST /carrier");
  EXPECT_TRUE(connection.closedWithin(outerLimit));
  for (const auto& target : patientServer().seen()) EXPECT_NE(target, "/smuggled");
}

TEST(ControlServer, KeepsFramingRightForPipelinedHeadAndEmptyAnswers) {
  HttpConnection connection(patientServer().port);
  connection.sendRaw("GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(connection.readReply().body, "GET /first");
  EXPECT_EQ(connection.readReply().body, "GET /second");

  HttpReply empty = connection.exchange(get("/empty"));
  EXPECT_EQ(empty.status, 204);
  EXPECT_FALSE(empty.hasHeader("Content-Length"));
  EXPECT_FALSE(empty.hasHeader("Content-Type"));
  EXPECT_EQ(empty.body, "");

  HttpReply head = connection.exchange({.method = "HEAD", .target = "/head", .headers = {{"Host", "x"}}});
  EXPECT_EQ(head.header("Content-Length"), "10");  // of "HEAD /head", which is not sent
  EXPECT_EQ(head.body, "");
  // Still in step: the next answer is the next request's.
  EXPECT_EQ(connection.exchange(get("/after")).body, "GET /after");

  HttpReply closing =
      connection.exchange({.method = "GET", .target = "/last", .headers = {{"Host", "x"}, {"Connection", "close"}}});
  EXPECT_EQ(closing.body, "GET /last");
  EXPECT_TRUE(connection.closedWithin(outerLimit));
}

}  // namespace
}  // namespace halvek::control
