// The HTTPS transport of this build (curl natively, WinHTTP under wine) against
// the test mirror program: what a misbehaving server turns into.
#include "platform/https.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

#include "support/mirror_process.h"
#include "support/mirror_suite.h"

namespace halvek::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::MirrorProcess;
using testing::MirrorRule;

const std::string path = "/client/answer";

// The body to its end, or the text of the read that failed.
struct Read {
  std::string bytes;
  std::string error;
};

Read readAll(HttpBody& body) {
  Read read;
  std::uint8_t buffer[4096];
  for (;;) {
    auto n = body.read(buffer);
    if (!n) {
      read.error = n.error().message;
      return read;
    }
    if (*n == 0) return read;
    read.bytes.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

class HttpsTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mirror = std::make_unique<MirrorProcess>();
    transport = std::make_unique<HttpsTransport>(testing::testTransport());
  }
  static void TearDownTestSuite() {
    transport.reset();
    mirror.reset();
  }
  void SetUp() override { mirror->setRules({}); }

  static inline std::unique_ptr<MirrorProcess> mirror;
  static inline std::unique_ptr<HttpsTransport> transport;
};

TEST_F(HttpsTransportTest, ADeclaredLengthThatIsNoLengthIsATransportError) {
  for (const char* declared : {"18446744073709551616", "99999999999999999999999999", "abc", "-1", "12abc", "1.5"}) {
    mirror->setRule(path, MirrorRule{.body = "hello", .contentLength = declared});
    auto answer = transport->get({.url = mirror->url(path)});
    ASSERT_FALSE(answer) << declared << " gave status " << answer->status;
    EXPECT_EQ(answer.error().kind, HttpFailure::Kind::noAnswer) << declared;
    EXPECT_FALSE(answer.error().message.empty()) << declared;
  }
  // Digits only, as the mirror would have said it itself: still an answer.
  mirror->setRule(path, MirrorRule{.body = "hello", .contentLength = "5"});
  auto answer = transport->get({.url = mirror->url(path)});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->contentLength, 5u);
  EXPECT_EQ(readAll(*answer->body).bytes, "hello");
}

#ifndef _WIN32
// The test mirror's certificate comes from the test kit's own authority, which
// only an extra trust file vouches for natively (the Windows test prefix has it
// among its system roots): the system roots alone must refuse the server
// before any answer, and with the file the same request goes through.
TEST_F(HttpsTransportTest, OnlyTrustedServersAnswer) {
  mirror->setRule(path, MirrorRule{.body = "hello"});
  HttpsTransport systemRootsOnly(TransportOptions{});
  auto refused = systemRootsOnly.get({.url = mirror->url(path)});
  ASSERT_FALSE(refused) << "status " << refused->status;
  EXPECT_EQ(refused.error().kind, HttpFailure::Kind::noAnswer);
  EXPECT_FALSE(refused.error().message.empty());

  auto answer = transport->get({.url = mirror->url(path)});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(readAll(*answer->body).bytes, "hello");
}
#endif

// A body sent a byte a second must not stretch the exchange: each wait for
// data may only take what is left of the limit. Each byte comes well within
// the limit, so only a limit on the whole exchange ends the read short of the
// body; the time it took is only checked against the body's own 100 seconds,
// which a slow machine does not come near.
TEST_F(HttpsTransportTest, ATrickledBodyEndsAtTheWholeExchangeLimit) {
  const auto limit = 3s;
  const auto wholeTrickle = 100s;
  for (bool gzip : {false, true}) {
    mirror->setRule(path, MirrorRule{.body = std::string(100, 't'), .gzip = gzip, .trickle = 1s});
    const auto start = Clock::now();
    auto answer = transport->get({.url = mirror->url(path), .wholeExchangeLimit = limit});
    Read read;
    if (answer) read = readAll(*answer->body);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(!answer || !read.error.empty()) << "gzip " << gzip << ": the trickle was read whole";
    EXPECT_LT(took, wholeTrickle / 2) << "gzip " << gzip << ": took "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

// Every connection after the first resumes the TLS session of an earlier one:
// a server that ends its connections after each request (as apache2 does
// after its MaxKeepAliveRequests, only sooner) costs no full handshake per
// connection. The mirror tells, for each request, whether the handshake of
// its connection resumed a session. (WinHTTP leaves sessions to Schannel,
// whose cache resumes them on Windows; wine's Schannel, over GnuTLS, makes a
// full handshake on every connection, so there is nothing to show under wine.)
TEST_F(HttpsTransportTest, NewConnectionsResumeTheTlsSessionOfAnEarlierOne) {
#ifdef _WIN32
  GTEST_SKIP() << "wine's Schannel resumes no TLS session";
#endif
  mirror->setRule(path, MirrorRule{.body = std::string("session"), .keepAliveRequests = 1});
  HttpsTransport fresh(testing::testTransport());  // no session from earlier tests
  constexpr int requests = 12;
  for (int i = 0; i < requests; ++i) {
    auto answer = fresh.get({.url = mirror->url(path), .wholeExchangeLimit = 60s});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(readAll(*answer->body).bytes, "session");
  }
  std::map<int, bool> resumedByConnection;
  for (const auto& request : mirror->requests(path)) resumedByConnection[request.connection] = request.resumedSession;
  ASSERT_GE(resumedByConnection.size(), static_cast<std::size_t>(requests));
  int fullHandshakes = 0;
  for (const auto& [connection, resumed] : resumedByConnection) fullHandshakes += resumed ? 0 : 1;
  EXPECT_EQ(fullHandshakes, 1) << "of " << resumedByConnection.size() << " connections";
}

#ifdef _WIN32
// curl words its failures itself; WinHTTP leaves these to us.
TEST_F(HttpsTransportTest, WinHttpBodyFailuresOfOurOwnAreWordedInRussian) {
  struct Case {
    const char* what;
    MirrorRule rule;
    std::chrono::seconds limit;
    std::string expected;
  };
  const std::string body(5000, 'b');
  // Only the first case is about the limit, and it leaves a loaded machine
  // time for the connection and the headers before the body trickles past it.
  // The others must never meet their limit, which only turns a hang into a
  // failure: the mirror closes a cut answer after waiting up to 2 s for the
  // TLS goodbye.
  const Case cases[] = {
      {"past the limit", {.body = body, .trickle = 1s}, 10s, "время запроса истекло"},
      {"short of its declared length", {.body = body, .cutAfter = 10}, 120s, "соединение закрылось до конца ответа"},
      {"gzip ended early", {.body = body, .gzip = true, .declareLength = false, .cutAfter = 10}, 120s,
       "ответ gzip оборвался"},
  };
  for (const Case& c : cases) {
    mirror->setRule(path, c.rule);
    auto answer = transport->get({.url = mirror->url(path), .wholeExchangeLimit = c.limit});
    ASSERT_TRUE(answer) << c.what << ": " << answer.error().message;
    EXPECT_EQ(readAll(*answer->body).error, c.expected) << c.what;
  }
}
#endif

}  // namespace
}  // namespace halvek::platform
