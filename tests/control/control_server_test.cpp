// The control server's own rules, in process with short time limits: the
// header limit covers the whole header, an idle kept-alive connection is
// closed, nothing else is limited, connections do not wait for each other, and
// a request body is never taken for the next request.
#include "control/control_server.h"

#include <gtest/gtest.h>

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

// One server for the whole program: serving never returns, so it stays.
struct TestServer {
  std::mutex mutex;
  std::vector<std::string> targets;
  std::uint16_t port = 0;
  std::string address;

  TestServer() {
    auto listener = ControlListener::open();
    if (!listener) throw std::runtime_error(listener.error().message);
    port = listener->port();
    address = listener->address();
    auto* kept = new ControlListener(std::move(*listener));
    std::thread([this, kept] {
      (void)kept->serve([this](HttpResponse& response, const HttpRequest& request) { answer(response, request); },
                        shortLimits);
    }).detach();
  }

  void answer(HttpResponse& response, const HttpRequest& request) {
    {
      std::lock_guard lock(mutex);
      targets.push_back(request.target);
    }
    if (request.target == "/slow") std::this_thread::sleep_for(1500ms);
    if (request.target == "/empty") return emptyAnswer(response);
    textAnswer(response, request.method + " " + request.target);
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return targets;
  }
};

TestServer& server() {
  static TestServer* instance = new TestServer();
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

TEST(ControlServer, TheHeaderLimitCoversTheWholeHeaderNotEachRead) {
  HttpConnection connection(server().port);
  connection.sendRaw("GET /trickle HTTP/1.1\r\nHost: x\r\n");
  // Each byte comes well within the limit, the header as a whole never does.
  // Sending and watching for the close take turns on this thread: the
  // connection is not safe for two threads at once.
  bool closed = false;
  for (int i = 0; i < 25 && !closed; ++i) {
    try {
      connection.sendRaw("X");
    } catch (const std::exception&) {
      closed = true;  // the server has closed the connection
      break;
    }
    closed = connection.closedWithin(100ms);
  }
  EXPECT_TRUE(closed);

  HttpConnection silent(server().port);
  EXPECT_TRUE(silent.closedWithin(2500ms));
  for (const auto& target : server().seen()) EXPECT_NE(target, "/trickle");
}

TEST(ControlServer, AnIdleKeptAliveConnectionIsClosedAfterTheIdleLimit) {
  HttpConnection connection(server().port);
  EXPECT_EQ(connection.exchange(get("/one")).body, "GET /one");
  std::this_thread::sleep_for(300ms);  // idle, but within the limit
  EXPECT_EQ(connection.exchange(get("/two")).body, "GET /two");
  const auto idleFrom = std::chrono::steady_clock::now();
  EXPECT_TRUE(connection.closedWithin(4s));
  EXPECT_GE(std::chrono::steady_clock::now() - idleFrom, 600ms);
}

TEST(ControlServer, AHandlerThatTakesLongerThanEveryLimitStillAnswersAndBlocksNoOtherConnection) {
  auto slow = std::async(std::launch::async, [] { return testing::httpCall(server().port, get("/slow")); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(testing::httpCall(server().port, get("/quick")).body, "GET /quick");
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  HttpReply reply = slow.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "GET /slow");
}

TEST(ControlServer, ARequestBodyIsNeverReadNorTakenForTheNextRequest) {
  HttpConnection connection(server().port);
  connection.sendRaw(
      "POST /carrier HTTP/1.1\r\nHost: x\r\nContent-Length: 33\r\n\r\n"
      "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(connection.readReply().body, "POST /carrier");
  EXPECT_TRUE(connection.closedWithin(3s));
  for (const auto& target : server().seen()) EXPECT_NE(target, "/smuggled");
}

TEST(ControlServer, KeepsFramingRightForPipelinedHeadAndEmptyAnswers) {
  HttpConnection connection(server().port);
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
  EXPECT_TRUE(connection.closedWithin(3s));
}

}  // namespace
}  // namespace halvek::control
