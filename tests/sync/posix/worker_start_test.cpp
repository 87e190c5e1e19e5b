// A sync that cannot start its download workers (the process is out of
// threads) ends with an error that says so, instead of ending the process;
// the next sync, with threads to spare, completes.
#include <gtest/gtest.h>

#include "support/launcher_process.h"
#include "support/mirror_suite.h"
#include "support/no_new_threads.h"
#include "support/publishing.h"
#include "sync/sync_engine.h"

namespace halvek::sync {
namespace {

using testing::NoNewThreads;

class WorkerStart : public testing::MirrorSuite {};

TEST_F(WorkerStart, FailureIsAnErrorAndTheNextSyncCompletes) {
  std::filesystem::remove_all(mirror->root() / "client");
  testing::TemporaryFolder source, root;
  testing::writeFile(source.path(), "Main.exe", "client executable");
  testing::writeFile(source.path(), "Data/map.att", "map");
  testing::publishClient(source.path(), mirror->root() / "client");
  const auto noLog = [](std::string_view) {};

  SyncOutcome refused = [&] {
    NoNewThreads limit;
    return syncClient(client(), progressState, root.path().string(), noLog);
  }();
  ASSERT_FALSE(refused.status);
  EXPECT_TRUE(refused.status.error().message.starts_with("Не удалось запустить загрузку: "))
      << refused.status.error().message;
  EXPECT_EQ(refused.count, 0);

  SyncOutcome completed = syncClient(client(), progressState, root.path().string(), noLog);
  ASSERT_TRUE(completed.status) << completed.status.error().message;
  EXPECT_EQ(completed.count, 2);
}

}  // namespace
}  // namespace halvek::sync
