// The control handler in process, where the exact bytes of the progress
// record, the lastSeen stamp and the action lock can be watched directly.
#include "control/control_handler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "control/assets.h"
#include "control/progress.h"
#include "control/session_state.h"

namespace halvek::control {
namespace {

using namespace std::chrono_literals;

const std::string prefix = "/0123456789abcdef0123456789abcdef0123456789abcdef/";

// The address and origin match what pagePost sends, so its requests pass the gates unless a test
// alters them; only the game root differs between tests.
ControlValues valuesWithRoot(std::string gameRoot) {
  return {"127.0.0.1:4321", prefix, "http://127.0.0.1:4321", std::move(gameRoot)};
}

// Tests rely on the order of these headers: Host comes first, to be replaced through headers[0],
// and the X-Halvek marker last, to be dropped with pop_back.
HttpRequest pagePost(const std::string& route) {
  return {"POST", prefix + route, {{"Host", "127.0.0.1:4321"}, {"Origin", "http://127.0.0.1:4321"}, {"X-Halvek", "h"}}};
}

// Calls the handler on the caller's own thread with no server between, so an action that blocks
// holds up the caller, and one that throws throws out of here.
HttpResponse handle(const ControlHandler& handler, const HttpRequest& request) {
  HttpResponse response;
  handler(response, request);
  return response;
}

// For the tests in which no action may be reached.
struct NoActions final : PageActions {
  void run(const std::string& route, HttpResponse&) override { ADD_FAILURE() << "action reached: " << route; }
};

// An action that holds on until it is let go.
struct HeldAction final : PageActions {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool released = false;
  std::vector<std::string> routes;

  // Waiting gives the mutex up, so awaitRunning and release can take it meanwhile. Neither flag is
  // ever set back: after one release, every later run passes straight through.
  void run(const std::string& route, HttpResponse& response) override {
    std::unique_lock lock(mutex);
    routes.push_back(route);
    running = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
    textAnswer(response, "done " + route);
  }
  // Returns at once if a run has already begun, so it does not matter which thread gets there
  // first.
  void awaitRunning() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return running; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class ControlHandlerTest : public ::testing::Test {
 protected:
  ControlHandler handlerWith(ControlValues values, PageActions& actions) {
    // Handlers made by one test share the fixture's session, progress and lock, so the test sees
    // what a handler does to them, and one handler sees what another did.
    return ControlHandler(std::move(values), {session, progress, opLock, actions});
  }
  ControlHandler handlerWith(ControlValues values) { return handlerWith(std::move(values), noActions); }

  SessionState session;
  ProgressState progress;
  std::mutex opLock;
  NoActions noActions;
};

TEST_F(ControlHandlerTest, ProgressIsCompactJsonInKeyOrderWithALineFeed) {
  const ControlHandler handler = handlerWith(valuesWithRoot("D:\\Games"));
  progress.setPhase("Проверка обновлений");
  HttpResponse response = handle(handler, pagePost("progress"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), "application/json");
  // With a phase but no transfer there is no share to give, and pct is -1. The game root's single
  // backslash is doubled by JSON, then doubled again by the C++ literal.
  EXPECT_EQ(response.body, "{\"dir\":\"D:\\\\Games\",\"pct\":-1,\"text\":\"Проверка обновлений\"}\n");

  progress.beginTransfer("Загрузка", 200, 2);
  progress.addBytes(70);
  response = handle(handler, pagePost("progress"));
  // 70 of 200 bytes make 35 percent. The text is taken from progressText, so this checks the
  // record around it and not its wording.
  EXPECT_EQ(response.body, "{\"dir\":\"D:\\\\Games\",\"pct\":35,\"text\":\"" + progress.progressText().text + "\"}\n");
}

TEST_F(ControlHandlerTest, ProgressTextsAreSafeInsideAScript) {
  // After the markup characters come U+2028 and U+2029 in UTF-8, then FF, a byte that no valid
  // UTF-8 holds: the first two must come out as escapes, the last as the replacement character
  // U+FFFD.
  const ControlHandler handler = handlerWith(valuesWithRoot("C:\\<a&b>\xE2\x80\xA8\xE2\x80\xA9\xFF\"x"));
  progress.setPhase("");
  EXPECT_EQ(handle(handler, pagePost("progress")).body,
            "{\"dir\":\"C:\\\\\\u003ca\\u0026b\\u003e\\u2028\\u2029\xEF\xBF\xBD\\\"x\",\"pct\":-1,\"text\":\"\"}\n");
}

TEST_F(ControlHandlerTest, OnlyRequestsThroughHostAndPrefixGatesAreStamped) {
  const ControlHandler handler = handlerWith(valuesWithRoot(""));
  session.lastSeen.store(0);
  HttpRequest wrongHost = pagePost("ping");
  // Even another name for the same machine and port is refused: Host must match the address given.
  wrongHost.headers[0].second = "localhost:4321";
  EXPECT_EQ(handle(handler, wrongHost).status, 404);
  EXPECT_EQ(handle(handler, {"POST", "/elsewhere", pagePost("ping").headers}).status, 404);
  EXPECT_EQ(session.lastSeen.load(), 0);

  // A denied request still says that the page is alive.
  const auto before = session.sinceStart().count();
  EXPECT_EQ(handle(handler, {"GET", prefix + "ping", {{"Host", "127.0.0.1:4321"}}}).status, 403);
  // The stamp is on sinceStart's clock, so it must lie between a reading taken before the call and
  // one taken after.
  EXPECT_GE(session.lastSeen.load(), before);
  EXPECT_LE(session.lastSeen.load(), session.sinceStart().count());
}

// Being admitted takes more than being stamped: the GET ping that the test above sees stamped is
// not admitted here.
TEST_F(ControlHandlerTest, OnlyAnswersThroughEveryGateAreAdmitted) {
  const ControlHandler handler = handlerWith(valuesWithRoot(""));
  HttpRequest wrongHost = pagePost("ping");
  wrongHost.headers[0].second = "localhost:4321";
  HttpRequest noMarker = pagePost("ping");
  noMarker.headers.pop_back();
  const struct {
    const char* what;
    HttpRequest request;
    bool admitted;
  } cases[] = {
      {"the page", {"GET", prefix, {{"Host", "127.0.0.1:4321"}}}, true},
      {"a ping", pagePost("ping"), true},
      {"another host", wrongHost, false},
      {"another path", {"GET", "/elsewhere", {{"Host", "127.0.0.1:4321"}}}, false},
      {"a post without the marker", noMarker, false},
      {"a ping by GET", {"GET", prefix + "ping", {{"Host", "127.0.0.1:4321"}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(handle(handler, c.request).admitted, c.admitted) << c.what;
}

TEST_F(ControlHandlerTest, OneActionAtATimeWhilePingAndProgressGoOn) {
  HeldAction held;
  const ControlHandler handler = handlerWith(valuesWithRoot(""), held);
  // %61 is "a": the action must be given the decoded route, "status". The future's destructor
  // waits for this call, so the test must not return before release; EXPECT, unlike ASSERT, goes
  // on after a failure.
  auto first = std::async(std::launch::async, [&] { return handle(handler, pagePost("st%61tus")); });
  // Without this wait a post below could take the lock first and block the test's own thread
  // inside the held action.
  held.awaitRunning();

  for (const char* route : {"play", "exit", "repair"}) {
    HttpResponse busy = handle(handler, pagePost(route));
    EXPECT_EQ(busy.status, 409) << route;
    EXPECT_EQ(busy.body, "Операция уже выполняется\n") << route;
  }
  EXPECT_EQ(handle(handler, pagePost("ping")).status, 204);
  EXPECT_EQ(handle(handler, pagePost("progress")).status, 200);

  held.release();
  // get returns only once the first call has left the handler, so the lock is free for the next
  // post.
  EXPECT_EQ(first.get().body, "done status");
  // The lock went with the action: the next one runs.
  EXPECT_EQ(handle(handler, pagePost("check")).body, "done check");
  // The three refused routes are absent: they were turned away before run.
  EXPECT_EQ(held.routes, (std::vector<std::string>{"status", "check"}));
}

// What a page opened while another page's action runs follows: that an
// action runs, and once none does, the answer the last one gave.
TEST_F(ControlHandlerTest, TheActionRouteTellsWhetherOneRunsAndHowTheLastOneEnded) {
  HeldAction held;
  const ControlHandler handler = handlerWith(valuesWithRoot(""), held);
  auto action = [&] {
    HttpResponse response = handle(handler, pagePost("action"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    return response.body;
  };
  // Before any action has ended there is no code or text to give, so both keys are left out.
  EXPECT_EQ(action(), "{\"busy\":false}\n");

  auto first = std::async(std::launch::async, [&] { return handle(handler, pagePost("play")); });
  held.awaitRunning();
  EXPECT_EQ(action(), "{\"busy\":true}\n");
  // A refused action is no action of its own: the running one is still what a page sees.
  EXPECT_EQ(handle(handler, pagePost("repair")).status, 409);
  EXPECT_EQ(action(), "{\"busy\":true}\n");
  held.release();
  EXPECT_EQ(first.get().body, "done play");
  EXPECT_EQ(action(), "{\"busy\":false,\"code\":200,\"text\":\"done play\"}\n");

  // One that ends by throwing leaves no answer to show: the idle state.
  struct Throwing final : PageActions {
    void run(const std::string&, HttpResponse&) override { throw std::runtime_error("no such game"); }
  } throwing;
  // Shares the fixture's state with the first handler, so asking that one afterwards shows that
  // the throw also cleared the earlier "done play".
  const ControlHandler failing = handlerWith(valuesWithRoot(""), throwing);
  // The handler lets the exception through to its caller, yet must free the action lock on the
  // way, or the route would go on saying busy.
  EXPECT_THROW(handle(failing, pagePost("play")), std::runtime_error);
  EXPECT_EQ(action(), "{\"busy\":false}\n");
}

TEST(DecodedPath, DecodesEscapesAndDropsTheQuery) {
  EXPECT_EQ(decodedPath("/a/%70ing"), "/a/ping");
  EXPECT_EQ(decodedPath("/a/icon%2F"), "/a/icon/");
  // The query is cut off before decoding, so a broken escape inside it does no harm.
  EXPECT_EQ(decodedPath("/a/b?c=%zz"), "/a/b");
  // An escaped question mark is part of the path. Decoding first would give "/a/?x?y" and cut it
  // down to "/a/".
  EXPECT_EQ(decodedPath("/a/%3Fx?y"), "/a/?x");
  EXPECT_EQ(decodedPath("/a+b"), "/a+b");
  // Two characters that are not hex digits, one digit missing, both missing, and a bad first
  // digit: each makes the whole path invalid instead of being kept as it stands.
  for (const char* broken : {"/a/%zz", "/a/%7", "/a/%", "/a/%g0"}) EXPECT_EQ(decodedPath(broken), std::nullopt) << broken;
}

}  // namespace
}  // namespace halvek::control
