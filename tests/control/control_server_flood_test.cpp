// The control server against a crowd of other local processes' connections:
// ones that pipeline requests and never read the answers, ones that never send
// anything. The page is still answered, the server's threads and descriptors
// stay bounded, and the cap on connections never cuts a running action.
#include "control/control_server.h"

#include <gtest/gtest.h>

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#endif

#include "control/assets.h"
#include "control/control_handler.h"
#include "control/progress.h"
#include "control/session_state.h"
#include "http_client.h"

namespace halvek::control {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::HttpCall;
using testing::HttpConnection;
using testing::HttpReply;

const std::string prefix = "/0123456789abcdef0123456789abcdef0123456789abcdef/";
constexpr std::size_t cap = ServerLimits{}.connections;
// Threads or descriptors the test itself, the system or wine may add meanwhile.
constexpr int slack = 8;
// How long a test waits for the server to act: it only turns a hang into a failure.
constexpr auto outerLimit = 5min;
// Time limits beyond any wait of these tests: what frees room for the page is
// then the cap alone, never a limit that ends the crowd's connections.
constexpr std::chrono::milliseconds patient = 30min;

#ifdef _WIN32
int threadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

std::optional<int> descriptorCount() { return std::nullopt; }

bool roomForDescriptors(int) { return true; }
#else
int threadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

std::optional<int> descriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Raises the soft limit as far as needed and allowed.
bool roomForDescriptors(int needed) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < static_cast<rlim_t>(needed)) {
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(files.rlim_max, needed);
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  }
  return files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= static_cast<rlim_t>(needed);
}
#endif

struct Served {
  std::uint16_t port = 0;
  std::string address;
};

// Serving never returns, so each listener stays for the rest of the program.
template <class MakeHandler>
Served serveForever(MakeHandler makeHandler, ServerLimits limits) {
  auto listener = ControlListener::open();
  if (!listener) throw std::runtime_error(listener.error().message);
  Served served{listener->port(), listener->address()};
  auto* kept = new ControlListener(std::move(*listener));
  std::thread([kept, handler = RequestHandler(makeHandler(served.address)), limits] {
    (void)kept->serve(handler, limits);
  }).detach();
  return served;
}

struct NoActions final : PageActions {
  void run(const std::string& route, HttpResponse& response) override { textAnswer(response, route); }
};

// The launcher's own handler, with the shipped cap.
struct PageServer {
  SessionState session;
  ProgressState progress;
  std::mutex operationLock;
  NoActions actions;
  std::optional<ControlHandler> handler;
  Served served = serveForever(
      [this](const std::string& address) {
        handler.emplace(ControlValues{address, prefix, "http://" + address, "", true},
                        ControlContext{session, progress, operationLock, actions});
        return [this](HttpResponse& response, const HttpRequest& request) { (*handler)(response, request); };
      },
      ServerLimits{.headerRead = patient, .idle = patient});

  // A ping that the cap may close unanswered: while every connection it
  // holds runs a request, a new one is closed as it comes (the crowd's keep
  // running theirs until their answers stop being taken). That refusal is the
  // server's answer for the moment; the page asks again, as its polls do.
  HttpReply pingPast(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      try {
        return ping(limit);
      } catch (const std::runtime_error& closed) {
        const std::string why = closed.what();
        // No answer in time is no refusal: that fails the test.
        if (why.find("timed out") != std::string::npos || std::chrono::steady_clock::now() > deadline) throw;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  HttpReply ping(std::chrono::milliseconds limit) {
    HttpConnection connection(served.port);
    return connection.exchange({.method = "POST",
                                .target = prefix + "ping",
                                .headers = {{"Host", served.address},
                                            {"Origin", "http://" + served.address},
                                            {"X-Halvek", std::string(markerValue)},
                                            {"Content-Length", "0"}}},
                               limit);
  }
};

PageServer& pageServer() {
  static PageServer* instance = new PageServer();
  return *instance;
}

// The crowd's connections, all on one context of the test's own; they stay
// open, unread, until the crowd goes.
struct Crowd {
  asio::io_context context;
  std::vector<tcp::socket> sockets;

  Crowd(std::uint16_t port, int count, const std::string& sent) {
    const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"), port);
    for (int i = 0; i < count; ++i) {
      tcp::socket socket(context);
      socket.connect(server);
      if (!sent.empty()) asio::write(socket, asio::buffer(sent));
      sockets.push_back(std::move(socket));
    }
  }
};

std::string pipelined(const std::string& request, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += request;
  return text;
}

TEST(ControlServerFlood, PipelinedRequestsNeverReadLeaveThePageAnsweredAndHoldFewThreads) {
  PageServer& server = pageServer();
  ASSERT_EQ(server.ping(testing::replyLimit).status, 204);
  const int threadsBefore = threadCount();
  ASSERT_GT(threadsBefore, 0);
  const std::optional<int> descriptorsBefore = descriptorCount();

  // The picture is big enough that the answers soon stop being taken.
  const int crowdSize = 300;
  Crowd crowd(server.served.port, crowdSize,
              pipelined("GET " + prefix + "art HTTP/1.1\r\nHost: " + server.served.address + "\r\n\r\n", 100));
  // The stuck answers have no time limit that would end them meanwhile.
  EXPECT_EQ(server.pingPast(outerLimit).status, 204);

  // The pool and at most one handler thread for each connection kept.
  EXPECT_LE(threadCount(), threadsBefore + static_cast<int>(cap) + slack);
  if (descriptorsBefore) {
    EXPECT_LE(*descriptorCount(), *descriptorsBefore + crowdSize + static_cast<int>(cap) + slack);
  }
}

TEST(ControlServerFlood, IdleConnectionsAreCappedAndHoldNoThreads) {
  const int crowdSize = 1000;
  PageServer& server = pageServer();
  ASSERT_EQ(server.ping(testing::replyLimit).status, 204);
  const int threadsBefore = threadCount();
  ASSERT_GT(threadsBefore, 0);
  const std::optional<int> descriptorsBefore = descriptorCount();
  if (!roomForDescriptors(descriptorsBefore.value_or(0) + crowdSize + static_cast<int>(cap) + 4 * slack)) {
    GTEST_SKIP() << "the descriptor limit leaves no room for the crowd";
  }

  Crowd crowd(server.served.port, crowdSize, "");
  // Taken after every one of the crowd: accepted in turn.
  EXPECT_EQ(server.ping(outerLimit).status, 204);

  EXPECT_LE(threadCount(), threadsBefore + slack);
  if (descriptorsBefore) {
    EXPECT_LE(*descriptorCount(), *descriptorsBefore + crowdSize + static_cast<int>(cap) + slack);
  }
}

// Answers at once, except "/hold", which waits until it is let go, as playing
// waits for the game, and "/throw", which fails.
struct Holds {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool released = false;

  void answer(HttpResponse& response, const HttpRequest& request) {
    if (request.target == "/hold") {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait_for(lock, outerLimit, [this] { return released; });
    }
    if (request.target == "/throw") throw std::runtime_error("no such game");
    textAnswer(response, "done " + request.target);
  }
  bool awaitRunning(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, outerLimit, [&] { return running >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

HttpCall get(const std::string& target) { return {.method = "GET", .target = target, .headers = {{"Host", "x"}}}; }

TEST(ControlServerFlood, TheCapClosesWaitingConnectionsFirstAndNeverOneWhoseActionRuns) {
  auto* holds = new Holds();  // the server keeps using it
  // Time limits far beyond the waits below: every close seen is the cap's.
  const Served served = serveForever(
      [holds](const std::string&) {
        return [holds](HttpResponse& response, const HttpRequest& request) { holds->answer(response, request); };
      },
      ServerLimits{.headerRead = patient, .idle = patient, .connections = 4});
  const std::string hold = "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n";

  HttpConnection running(served.port);
  running.sendRaw(hold);
  ASSERT_TRUE(holds->awaitRunning(1));

  // Newcomers well past the cap are answered; the oldest waiting ones make room.
  std::vector<std::unique_ptr<HttpConnection>> newcomers;
  for (int i = 0; i < 12; ++i) {
    newcomers.push_back(std::make_unique<HttpConnection>(served.port));
    EXPECT_EQ(newcomers.back()->exchange(get("/quick")).body, "done /quick");
  }
  EXPECT_TRUE(newcomers.front()->closedWithin(outerLimit));

  // With an action running on every connection, a newcomer is refused instead.
  std::vector<std::unique_ptr<HttpConnection>> moreRunning;
  for (int i = 0; i < 3; ++i) {
    moreRunning.push_back(std::make_unique<HttpConnection>(served.port));
    moreRunning.back()->sendRaw(hold);
  }
  ASSERT_TRUE(holds->awaitRunning(4));
  HttpConnection refused(served.port);
  EXPECT_TRUE(refused.closedWithin(outerLimit));

  holds->release();
  EXPECT_EQ(running.readReply().body, "done /hold");
  for (auto& connection : moreRunning) EXPECT_EQ(connection->readReply().body, "done /hold");
}

TEST(ControlServerFlood, TheCapClosesStrangersBeforeAConnectionThatPassedTheGates) {
  // "/page" stands for a request that passed the gates; every other is a stranger's.
  const Served served = serveForever(
      [](const std::string&) {
        return [](HttpResponse& response, const HttpRequest& request) {
          response.admitted = request.target == "/page";
          textAnswer(response, "done " + request.target);
        };
      },
      ServerLimits{.headerRead = 20s, .idle = 30s, .connections = 4});

  HttpConnection page(served.port);
  EXPECT_EQ(page.exchange(get("/page")).body, "done /page");
  // The page's connection is the oldest waiting one, yet a crowd of strangers
  // coming and going closes only its own.
  std::vector<std::unique_ptr<HttpConnection>> strangers;
  for (int i = 0; i < 12; ++i) {
    strangers.push_back(std::make_unique<HttpConnection>(served.port));
    EXPECT_EQ(strangers.back()->exchange(get("/guess")).body, "done /guess");
  }
  EXPECT_TRUE(strangers.front()->closedWithin(60s));
  EXPECT_EQ(page.exchange(get("/page")).body, "done /page");

  // Once only admitted connections are left, the oldest of them makes room.
  std::vector<std::unique_ptr<HttpConnection>> pages;
  for (int i = 0; i < 4; ++i) {
    pages.push_back(std::make_unique<HttpConnection>(served.port));
    EXPECT_EQ(pages.back()->exchange(get("/page")).body, "done /page");
  }
  EXPECT_TRUE(page.closedWithin(60s));
}

TEST(ControlServerFlood, AHandlerThatThrowsIsAnsweredWithItsTextAndTheConnectionGoesOn) {
  auto* holds = new Holds();
  const Served served = serveForever(
      [holds](const std::string&) {
        return [holds](HttpResponse& response, const HttpRequest& request) { holds->answer(response, request); };
      },
      ServerLimits{});
  HttpConnection connection(served.port);
  const HttpReply failed = connection.exchange(get("/throw"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Ошибка при обработке запроса: no such game\n");
  EXPECT_EQ(connection.exchange(get("/after")).body, "done /after");
}

TEST(ControlServerFlood, AnAnswerThePeerDoesNotTakeIsGivenUpAfterTheIdleLimit) {
  const Served served = serveForever(
      [](const std::string&) {
        return [](HttpResponse& response, const HttpRequest&) { textAnswer(response, std::string(artAsset().bytes)); };
      },
      ServerLimits{.headerRead = 400ms, .idle = 800ms});
  const int requests = 200;
  asio::io_context context;
  beast::tcp_stream stream(context);
  stream.socket().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), served.port));
  asio::write(stream.socket(), asio::buffer(pipelined("GET / HTTP/1.1\r\nHost: x\r\n\r\n", requests)));
  // The answers are left untaken until the server has given up on them.
  const auto giveUp = std::chrono::steady_clock::now() + outerLimit;
#ifdef _WIN32
  // Under wine the peer sees nothing of the server's close until it reads,
  // and the closed socket's handle stays counted: no event tells of it here.
  // The wait is far past the idle limit (twelve times it), for a loaded machine.
  std::this_thread::sleep_for(10s);
#else
  // Once it has closed its end, the next bytes sent to it come back as a
  // reset. (Until then they wait unread behind the requests, as the start of
  // one more.)
  boost::system::error_code sendError;
  while (!sendError && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(50ms);
    stream.socket().write_some(asio::buffer("\r\n", 2), sendError);
  }
  ASSERT_TRUE(sendError) << "the server never gave up the answers";
#endif

  std::size_t received = 0;
  bool ended = false;
  std::vector<char> chunk(1 << 16);
  for (int reads = 0; reads < 100000 && !ended; ++reads) {
    stream.expires_after(outerLimit);
    stream.async_read_some(asio::buffer(chunk), [&](boost::system::error_code error, std::size_t n) {
      received += n;
      ended = static_cast<bool>(error);
    });
    context.restart();
    context.run();
  }
  EXPECT_TRUE(ended);
  // A server that waited for the reader would have sent every answer.
  EXPECT_LT(received, requests * artAsset().bytes.size());
}

}  // namespace
}  // namespace halvek::control
