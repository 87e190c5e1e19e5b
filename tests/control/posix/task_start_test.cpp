// Tasks that the system refuses to start are errors the caller hears about:
// "exit" says it could not close instead of claiming it did, and the process
// goes on serving.
#include <gtest/gtest.h>

#include <mutex>

#include "control/control_handler.h"
#include "control/progress.h"
#include "control/session_state.h"
#include "support/no_new_threads.h"

namespace halvek::control {
namespace {

struct NoActions final : PageActions {
  void run(const std::string& route, HttpResponse&) override { ADD_FAILURE() << "action reached: " << route; }
};

TEST(TaskStart, ExitThatCannotStartItsTaskIsA503WithTheReason) {
  const std::string prefix = "/0123456789abcdef0123456789abcdef0123456789abcdef/";
  SessionState session;
  ProgressState progress;
  std::mutex operationLock;
  NoActions actions;
  const ControlHandler handler({"127.0.0.1:4321", prefix, "http://127.0.0.1:4321", "", true},
                               {session, progress, operationLock, actions});
  const HttpRequest exit{
      "POST", prefix + "exit", {{"Host", "127.0.0.1:4321"}, {"Origin", "http://127.0.0.1:4321"}, {"X-Halvek", "h"}}};

  HttpResponse response;
  {
    testing::NoNewThreads limit;
    handler(response, exit);
  }
  EXPECT_EQ(response.status, 503);
  EXPECT_TRUE(response.body.starts_with("Не удалось запустить задачу: ")) << response.body;
  // The lock was let go: a later action is not refused as busy.
  EXPECT_TRUE(operationLock.try_lock());
  operationLock.unlock();
}

}  // namespace
}  // namespace halvek::control
