// The gates of the control server, over real TCP against the test kit in its
// user-interface mode: which requests are answered at all, which are denied,
// and that every answer carries the three policy headers.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "control/assets.h"
#include "control/control_server.h"
#include "ui_launcher.h"

namespace halvek::testing {
namespace {

using namespace std::chrono_literals;

void expectPolicyHeaders(const HttpReply& reply) {
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer");
  // Compared as a whole string, so the order and spacing of the directives count. The page keeps
  // its script and style inline, which is why both need 'unsafe-inline'.
  EXPECT_EQ(reply.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
            "frame-ancestors 'none'; base-uri 'none'");
}

// message is given without its line end; error bodies carry one, unlike the plain answers of
// finished actions.
void expectError(const HttpReply& reply, int status, const std::string& message) {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.body, message + "\n");
  EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  expectPolicyHeaders(reply);
}

std::string pageInPersonalMode() {
  std::string page(control::pageAsset().bytes);
  // Puts 15 characters in place of 8, the 7 extra bytes that the page test counts. If the tag were
  // absent, find would give npos and replace would throw.
  return page.replace(page.find("<footer>"), 8, "<footer hidden>");
}

// All tests of the suite share one launcher process, so each must leave it with no action running:
// the progress test expects an empty text, and a running action would turn other actions into 409.
class ControlGate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The played game runs until the test ends it.
    launcher = new UiLauncher({.environment = {{"HALVEK_SYNC_BASES", ""},
                                               {"HALVEK_GAME_SERVER", "127.0.0.150"},
                                               },
                               .holdGame = true});
  }
  static void TearDownTestSuite() { delete launcher; }

  // Checks the policy headers on whatever comes back, errors included. Calls through
  // launcher->action or a raw HttpConnection do not pass here, so a test that uses those has to
  // check the headers itself.
  static HttpReply send(std::string method, std::string target, Headers headers) {
    HttpReply reply = launcher->call({std::move(method), std::move(target), std::move(headers)});
    expectPolicyHeaders(reply);
    return reply;
  }
  // The complete set an action needs. The denial cases start from it and spoil one part.
  static Headers pageHeaders() {
    return {{"Host", launcher->host()}, {"Origin", launcher->origin()}, {"X-Halvek", "h"}};
  }
  static std::string progressBody(const std::string& text) { return progressRecord(launcher->folderText(), -1, text); }

  static inline UiLauncher* launcher = nullptr;
};

TEST_F(ControlGate, TheHostHeaderMustNameTheListenerByteForByte) {
  const std::string port = std::to_string(launcher->port());
  const std::string wrongHosts[] = {
      "localhost:" + port, "127.0.0.1", "127.0.0.1:" + std::to_string(launcher->port() + 1),
      "127.0.0.1:0" + port, "127.0.0.1:" + port + ".", "[::1]:" + port,
  };
  for (const auto& host : wrongHosts) {
    SCOPED_TRACE(host);
    expectError(send("GET", launcher->prefix(), {{"Host", host}}), 404, "404 page not found");
    // Origin and marker are right here, so the Host alone decides. The answer is 404 and not 403,
    // so a wrong Host looks the same as an unknown path.
    expectError(send("POST", launcher->prefix() + "ping", {{"Host", host}, {"Origin", launcher->origin()}, {"X-Halvek", "h"}}),
                404, "404 page not found");
  }
  expectError(send("GET", launcher->prefix(), {}), 404, "404 page not found");
  EXPECT_EQ(send("GET", launcher->prefix(), {{"Host", launcher->host()}}).status, 200);
}

TEST_F(ControlGate, PathsOutsideThePrefixAreNotFound) {
  const std::string prefix = launcher->prefix();
  std::string upper = prefix;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // With a prefix of "/abc/" these include "/abc", "//abc/", "/ABC/icon", "/ab/icon" and
  // "/abc/%zz". The last lies under the prefix, but its broken percent escape makes it not found
  // as well.
  const std::string outside[] = {
      "/", "/icon", "/ping", prefix.substr(0, prefix.size() - 1), "/" + prefix, upper + "icon",
      prefix.substr(0, prefix.size() - 2) + "/icon", prefix + "%zz",
  };
  for (const auto& target : outside) {
    SCOPED_TRACE(target);
    expectError(send("GET", target, {{"Host", launcher->host()}}), 404, "404 page not found");
    // A complete set of action headers does not help outside the prefix: the path is judged before
    // the action gates and gives 404, not 403.
    expectError(send("POST", target, pageHeaders()), 404, "404 page not found");
  }
}

TEST_F(ControlGate, ThePageAndItsPicturesIgnoreMethodOriginAndMarker) {
  const std::string prefix = launcher->prefix();
  // The query is ignored, and %2F counts as the closing slash because the path is decoded before
  // it is compared.
  for (const std::string& target : {prefix, prefix + "?from=test", prefix.substr(0, prefix.size() - 1) + "%2F"}) {
    SCOPED_TRACE(target);
    HttpReply page = send("GET", target, {{"Host", launcher->host()}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, pageInPersonalMode());
  }
  EXPECT_EQ(pageInPersonalMode().size(), control::pageAsset().bytes.size() + 7);

  HttpReply icon = send("POST", prefix + "icon", {{"Host", launcher->host()}});
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.header("Content-Type"), "image/png");
  EXPECT_EQ(icon.body, control::iconAsset().bytes);
  HttpReply art = send("PUT", prefix + "art", {{"Host", launcher->host()}, {"Origin", "http://elsewhere"}});
  EXPECT_EQ(art.status, 200);
  EXPECT_EQ(art.header("Content-Type"), "image/webp");
  EXPECT_EQ(art.body, control::artAsset().bytes);

  // Not file routes, so the action gates apply.
  for (const char* route : {"icon/", "ICON", "art/x", "%69con/"}) {
    expectError(send("GET", prefix + route, {{"Host", launcher->host()}}), 403, "Denied");
  }
}

TEST_F(ControlGate, AnActionNeedsPostTheLaunchersOriginAndTheMarker) {
  const std::string ping = launcher->prefix() + "ping";
  const std::string host = launcher->host();
  const std::string origin = launcher->origin();
  struct Case {
    const char* what;
    std::string method;
    Headers headers;
  };
  // Each row differs from an accepted request in one respect, so a 403 points to that gate. With
  // two Origin headers, a right second one does not make up for a wrong first one.
  const Case denied[] = {
      {"GET", "GET", pageHeaders()},
      {"lower-case post", "post", pageHeaders()},
      {"no Origin", "POST", {{"Host", host}, {"X-Halvek", "h"}}},
      {"Origin localhost", "POST", {{"Host", host}, {"Origin", "http://localhost:" + std::to_string(launcher->port())}, {"X-Halvek", "h"}}},
      {"Origin with a slash", "POST", {{"Host", host}, {"Origin", origin + "/"}, {"X-Halvek", "h"}}},
      {"Origin https", "POST", {{"Host", host}, {"Origin", "https://" + host}, {"X-Halvek", "h"}}},
      {"second Origin right", "POST", {{"Host", host}, {"Origin", "null"}, {"Origin", origin}, {"X-Halvek", "h"}}},
      {"no marker", "POST", {{"Host", host}, {"Origin", origin}}},
      {"empty marker", "POST", {{"Host", host}, {"Origin", origin}, {"X-Halvek", ""}}},
      {"marker upper case", "POST", {{"Host", host}, {"Origin", origin}, {"X-Halvek", "H"}}},
      {"marker too long", "POST", {{"Host", host}, {"Origin", origin}, {"X-Halvek", "hh"}}},
  };
  for (const auto& c : denied) {
    SCOPED_TRACE(c.what);
    expectError(send(c.method, ping, c.headers), 403, "Denied");
  }

  // Header names in any case; the route percent-encoded.
  for (const std::string& target : {ping, launcher->prefix() + "%70ing"}) {
    HttpReply reply = send("POST", target, {{"host", host}, {"origin", origin}, {"x-halvek", "h"}});
    // 204 means an answer without content, so there is neither a body nor a content type.
    EXPECT_EQ(reply.status, 204) << target;
    EXPECT_EQ(reply.body, "");
    EXPECT_FALSE(reply.hasHeader("Content-Type"));
  }
}

TEST_F(ControlGate, ProgressAnswersWithTheGameFolder) {
  HttpReply reply = send("POST", launcher->prefix() + "progress", pageHeaders());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.body, progressBody(""));
}

TEST_F(ControlGate, OneActionAtATimeAndNoExitWhileTheGameRuns) {
  installApprovedClient(launcher->folder());
  // The play request is answered only once the game has ended, so it waits on its own thread while
  // this one asks about progress.
  auto play = std::async(std::launch::async, [] { return launcher->action("play"); });
  const auto deadline = std::chrono::steady_clock::now() + 5min;
  // Progress is answered while an action runs, which makes it the signal that the game is up.
  // Sending the next requests earlier could meet the launcher before play has begun.
  while (launcher->action("progress").body != progressBody("Игра запущена")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the game never started";
    std::this_thread::sleep_for(50ms);
  }
  // status is refused along with play and exit, so it counts as an action too; ping, progress and
  // action still answer.
  for (const char* route : {"play", "exit", "status"}) {
    SCOPED_TRACE(route);
    expectError(send("POST", launcher->prefix() + route, pageHeaders()), 409, "Операция уже выполняется");
  }
  EXPECT_EQ(send("POST", launcher->prefix() + "ping", pageHeaders()).status, 204);
  // What a second page follows: the game's action runs...
  EXPECT_EQ(launcher->action("action").body, "{\"busy\":true}\n");

  // Has to come before play.get(), which would otherwise wait for a game that nobody ends.
  launcher->endGame();
  HttpReply played = play.get();
  EXPECT_EQ(played.status, 200);
  EXPECT_EQ(played.body, "Игра закрыта");
  expectPolicyHeaders(played);
  // The text is cleared once play has answered, while the outcome stays available through the
  // action route.
  EXPECT_EQ(launcher->action("progress").body, progressBody(""));
  // ... and, over, gave the first page's answer.
  HttpReply ended = launcher->action("action");
  EXPECT_EQ(ended.header("Content-Type"), "application/json");
  EXPECT_EQ(ended.body, "{\"busy\":false,\"code\":200,\"text\":\"Игра закрыта\"}\n");
}

// The launcher serves with the server's own limits (their values are checked
// in process): each close comes no sooner than its limit, counted from a
// moment before the limit's own start, and surely comes.
TEST_F(ControlGate, AHeaderTakesAtLeastFiveSecondsAndAnIdleConnectionTwentyAndBothEnd) {
  // Runs beside the header check, so the test takes about as long as the longer limit and not the
  // sum of both.
  auto idle = std::async(std::launch::async, [] {
    HttpConnection connection(launcher->port());
    const auto from = std::chrono::steady_clock::now();  // before the answer that starts the idle time
    EXPECT_EQ(connection.exchange({"GET", launcher->prefix() + "icon", {{"Host", launcher->host()}}}).status, 200);
    EXPECT_TRUE(connection.closedWithin(5min));
    return std::chrono::steady_clock::now() - from;
  });
  const auto from = std::chrono::steady_clock::now();  // before the connection that starts the header time
  HttpConnection slow(launcher->port());
  // Ends after one header line without the blank line that closes a header, so the server keeps
  // waiting for the rest until its header limit runs out.
  slow.sendRaw("GET " + launcher->prefix() + " HTTP/1.1\r\nHost: " + launcher->host() + "\r\n");
  EXPECT_TRUE(slow.closedWithin(5min));
  // The lower bound comes from the server's own default limits, so it follows them if they change;
  // the 5 minutes above only keep a slow machine from failing.
  EXPECT_GE(std::chrono::steady_clock::now() - from, control::ServerLimits{}.headerRead);
  EXPECT_GE(idle.get(), control::ServerLimits{}.idle);
}

// Release mode, where the shipped build has no channel, and the exit action.
TEST(ControlGateReleaseMode, ActionsNeedTheChannelAndExitEndsTheProcessASecondLater) {
  // Needs a launcher of its own: the environment differs from the shared one, and the exit at the
  // end stops the process.
  UiLauncher launcher({.environment = {{"HALVEK_PERSONAL", "no"}}, .inInstallFolder = false});
  EXPECT_FALSE(std::filesystem::exists(launcher.folder().parent_path() / "QARN Halvek"));

  // Outside personal mode the page goes out unchanged, with its footer visible.
  EXPECT_EQ(launcher.get("").body, control::pageAsset().bytes);
  EXPECT_EQ(launcher.action("progress").body, progressRecord("", -1, ""));
  // "other" is no known route and still gets 503, so the missing channel is reported before the
  // name is looked at. progress and exit work without a channel.
  for (const char* route : {"status", "play", "repair", "update", "other"}) {
    SCOPED_TRACE(route);
    expectError(launcher.action(route), 503, "Канал обновлений ещё не подключён");
  }

  const auto asked = std::chrono::steady_clock::now();
  HttpReply closed = launcher.action("exit");
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body, "Закрыто");
  EXPECT_EQ(closed.header("Content-Type"), "text/plain; charset=utf-8");
  expectPolicyHeaders(closed);
  // The launcher ends by itself with exit code 0 after the exit action.
  EXPECT_EQ(launcher.waitForEnd(5min), 0u);
  // Not before the second after the answer, which came after the asking, is up.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 1s);
}

}  // namespace
}  // namespace halvek::testing
